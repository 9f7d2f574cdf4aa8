// Queued parameter changes: the node pool, the merge rule (as a table, each merge checked against
// applying both changes to a storage), string items in merged changes, reference counting across
// queues and the pool limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamChangeQueue.h"
#include "Audio/CAudioParamStorage.h"
#include "ParamsObjectSupport.h"

using namespace objparamtest;
using qor::CAudioParamChangeQueue;
using qor::CAudioParamFormat;
using qor::CAudioParamQueuedChange;
using qor::CAudioParamValueChange;

namespace {

// The serial and flags take part in the merge check, so changes with a different infoSerial or
// isSingleGroup do not merge.
CAudioParamFormat numericFormat(int32_t esize = 1, int32_t serial = 1) {
    CAudioParamFormat f;
    f.esize = esize;
    f.dtype = CAudioParamFormat::kNumbers;
    f.infoSerial = serial;
    return f;
}

// Consecutive values from base, so run(3, 10) gives 10 11 12 and each value shows where it came
// from.
Values run(int32_t count, double base) {
    Values v;
    for (int32_t i = 0; i < count; ++i)
        v.push_back(base + i);
    return v;
}

// A change of row 1.
CAudioParamValueChange rowChange(const Values& values, int32_t first, bool truncate,
                                 const CAudioParamFormat& format = numericFormat()) {
    // Every change built here targets row 1, so the merge cases differ only in their runs.
    return numbers(format, 1, first, values, truncate);
}

// A storage whose row 1 holds `length` elements 100, 101, ... and whose default row is (-1).
void prepare(qor::CAudioParamStorage& storage, int32_t length) {
    // The truncating all-rows change makes -1 the default row, which fills any element a change
    // leaves between a row's end and its first element. Row 1 then gets its values.
    const CAudioParamFormat f = numericFormat();
    const Values def{-1.0};
    storage.setValues(numbers(f, CAudioParamValueChange::kAllRows, 0, def, true));
    const Values row = run(length, 100);
    storage.setValues(numbers(f, 1, 0, row, true));
}

} // namespace

// Each new block is twice the size of the previous one: 1 node, then 2, 4 and 8. After 1, 2, 4 and
// 8 pushes the pool therefore holds 1, 3, 7 and 15 nodes in 1 to 4 blocks. Push does not merge, so
// all eight changes stay queued.
TEST(ParamsQueue, PoolGrowsInDoublingBlocksAndReusesNodes) {
    qor::CAudioParam param;
    CAudioParamChangeQueue queue;
    const Values v{1.0};
    const CAudioParamValueChange c = rowChange(v, 0, false);
    struct Step {
        int32_t blocks;
        int32_t nodes;
    };
    const std::vector<Step> steps{{1, 1}, {2, 3}, {2, 3}, {3, 7}, {3, 7}, {3, 7}, {3, 7}, {4, 15}};
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(errorText(queue.push(&param, c, double(i))), "");
        EXPECT_EQ(queue.blockCount(), steps[i].blocks);
        EXPECT_EQ(queue.nodesAllocated(), steps[i].nodes);
    }
    EXPECT_EQ(queue.count(), 8);

    // Unlinking puts nodes back on the free list: pushing again takes no new block.
    queue.clear();
    EXPECT_TRUE(queue.isEmpty());
    // Fifteen pushes fit the fifteen existing nodes, so no fifth block is added.
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(errorText(queue.push(&param, c, 0.0)), "");
    EXPECT_EQ(queue.blockCount(), 4);
    EXPECT_EQ(queue.nodesAllocated(), 15);
}

// A reserved pool serves that many pushes without a new block, and stops at the pool limit.
TEST(ParamsQueue, ReserveGrowsThePoolBeforeUse) {
    qor::CAudioParam param;
    CAudioParamChangeQueue queue;
    // Nine nodes need a fourth block, since three blocks give only 7; the pool then holds 15.
    queue.reserve(9);
    EXPECT_EQ(queue.blockCount(), 4);
    EXPECT_EQ(queue.nodesAllocated(), 15);
    queue.reserve(15); // already there
    EXPECT_EQ(queue.blockCount(), 4);
    const Values v{1.0};
    const CAudioParamValueChange c = rowChange(v, 0, false);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(errorText(queue.push(&param, c, double(i))), "");
    EXPECT_EQ(queue.blockCount(), 4);

    CAudioParamChangeQueue limited;
    // With two blocks allowed, reserve stops at 3 nodes instead of reaching 100.
    limited.setBlockLimitForTesting(2);
    limited.reserve(100);
    EXPECT_EQ(limited.blockCount(), 2);
    EXPECT_EQ(limited.nodesAllocated(), 3);
}

TEST(ParamsQueue, PushCopiesValuesAndAnEmptyChangeHasNoValues) {
    qor::CAudioParam param;
    CAudioParamChangeQueue queue;
    Values v = run(20, 1); // more than the 16 numbers held inside the record
    // With an element size of 2, the 20 numbers form 10 elements starting at element 4 of row 3.
    const CAudioParamValueChange c = numbers(numericFormat(2), 3, 4, v, true);
    CAudioParamQueuedChange* q = nullptr;
    ASSERT_EQ(errorText(queue.push(&param, c, 2.5, &q)), "");
    ASSERT_NE(q, nullptr);
    v.assign(v.size(), 0.0); // the copy does not depend on the caller's buffer
    EXPECT_EQ(q->time, 2.5);
    EXPECT_EQ(q->param, &param);
    EXPECT_EQ(q->change.row, 3);
    EXPECT_EQ(q->change.firstElement, 4);
    EXPECT_EQ(q->change.elementCount, 10);
    EXPECT_TRUE(q->change.truncate);
    EXPECT_EQ(seenOf(q->change).values, run(20, 1));
    // The pushing queue holds the only reference.
    EXPECT_EQ(q->refCount(), 1);

    // An empty change stores no values pointer at all.
    const CAudioParamValueChange empty = numbers(numericFormat(), 0, 0, {}, true);
    ASSERT_EQ(errorText(queue.push(&param, empty, 0.0, &q)), "");
    EXPECT_EQ(q->change.elementCount, 0);
    EXPECT_EQ(q->change.values, nullptr);
}

// Queued run and new run of row 1 at the same time; values 10, 11, ... queued and 20, 21, ... new.
struct MergeRow {
    const char* what;
    int32_t queuedFirst, queuedCount;
    bool queuedTruncate;
    int32_t newFirst, newCount;
    bool newTruncate;
    bool merged;
    int32_t first, count;
    bool truncate;
    Values values;
};

// A new run merges when it touches or overlaps the queued run. Across a gap it merges only if it
// truncates and starts before the queued run, since the truncation drops everything after it. A
// truncating new run cuts the merged run at its own end, and a non-truncating run that covers a
// truncated queued run keeps the truncation. In "touching after", 10 11 at 0 and 20 21 at 2 become
// 10 11 20 21 at 0.
TEST(ParamsQueue, MergeTable) {
    const std::vector<MergeRow> table{
        {"touching after", 0, 2, false, 2, 2, false, true, 0, 4, false, {10, 11, 20, 21}},
        {"gap after", 0, 2, false, 3, 2, false, false, 0, 0, false, {}},
        {"inside", 0, 4, false, 1, 2, false, true, 0, 4, false, {10, 20, 21, 13}},
        {"reaching beyond", 0, 3, false, 2, 3, false, true, 0, 5, false, {10, 11, 20, 21, 22}},
        {"inside, truncating", 0, 4, false, 1, 1, true, true, 0, 2, true, {10, 20}},
        {"touching, truncating", 1, 2, false, 3, 1, true, true, 1, 3, true, {10, 11, 20}},
        {"truncated replace from before", 2, 3, false, 1, 2, true, true, 1, 2, true, {20, 21}},
        {"truncated replace at the start", 2, 3, false, 2, 1, true, true, 2, 1, true, {20}},
        {"truncated replace after a gap before", 5, 2, false, 1, 1, true, true, 1, 1, true, {20}},
        {"touching before", 3, 2, false, 1, 2, false, true, 1, 4, false, {20, 21, 10, 11}},
        {"gap before", 4, 2, false, 1, 2, false, false, 0, 0, false, {}},
        {"overlapping before", 2, 3, false, 1, 2, false, true, 1, 4, false, {20, 21, 11, 12}},
        {"covering", 2, 2, false, 1, 4, false, true, 1, 4, false, {20, 21, 22, 23}},
        {"covering a truncated run", 2, 2, true, 0, 5, false, true, 0, 5, true, {20, 21, 22, 23, 24}},
        {"inside a truncated run", 0, 4, true, 1, 2, false, true, 0, 4, true, {10, 20, 21, 13}},
        {"same run", 1, 3, false, 1, 3, false, true, 1, 3, false, {20, 21, 22}},
        {"empty new run touching", 0, 2, false, 2, 0, false, true, 0, 2, false, {10, 11}},
    };
    qor::CAudioParam param;
    for (const MergeRow& row : table) {
        SCOPED_TRACE(row.what);
        const Values queuedValues = run(row.queuedCount, 10);
        const Values newValues = run(row.newCount, 20);
        const CAudioParamValueChange queuedChange =
            rowChange(queuedValues, row.queuedFirst, row.queuedTruncate);
        const CAudioParamValueChange newChange = rowChange(newValues, row.newFirst, row.newTruncate);

        CAudioParamChangeQueue queue;
        CAudioParamQueuedChange* q = nullptr;
        ASSERT_EQ(errorText(queue.push(&param, queuedChange, 1.0, &q)), "");
        // Returns 1 when the new change was folded into the queued record and 0 otherwise, leaving
        // the record as it was.
        const int merged = queue.merge(&param, newChange, 1.0);
        ASSERT_EQ(merged, row.merged ? 1 : 0);
        if (!row.merged) {
            EXPECT_EQ(q->change.firstElement, row.queuedFirst);
            EXPECT_EQ(seenOf(q->change).values, queuedValues);
            continue;
        }
        EXPECT_EQ(queue.count(), 1);
        EXPECT_EQ(q->change.row, 1);
        EXPECT_EQ(q->time, 1.0);
        EXPECT_EQ(q->change.firstElement, row.first);
        EXPECT_EQ(q->change.elementCount, row.count);
        EXPECT_EQ(q->change.truncate, row.truncate);
        EXPECT_EQ(seenOf(q->change).values, row.values);

        // The merged change has the effect of the two changes applied in order, on rows of any length.
        for (int32_t length : {0, 1, 3, 6, 9}) {
            SCOPED_TRACE(length);
            qor::CAudioParamStorage both;
            qor::CAudioParamStorage once;
            // Both storages start with the same row 1 and the default -1, so lengths shorter than
            // the runs test gaps and row growth.
            prepare(both, length);
            prepare(once, length);
            both.setValues(queuedChange);
            both.setValues(newChange);
            once.setValues(q->change);
            EXPECT_EQ(rowOf(once, 1), rowOf(both, 1));
        }
    }
}

// Each case changes one property of the new change from the queued one, and any difference keeps
// them apart. 1.0 + 2^-52 is the next double above 1.0 and still merges, while 0.001 later does
// not. An all-rows change does not merge here.
TEST(ParamsQueue, MergeNeedsTheSameParameterRowTimeAndFormat) {
    qor::CAudioParam param;
    qor::CAudioParam other;
    const Values a{1, 2};
    const Values b{3, 4};
    const CAudioParamValueChange first = rowChange(a, 0, false);
    struct Case {
        const char* what;
        qor::CAudioParam* param;
        int32_t row;
        double time;
        CAudioParamFormat format;
        int merged;
    };
    CAudioParamFormat flagged = numericFormat();
    flagged.isSingleGroup = true;
    const std::vector<Case> cases{
        {"same", &param, 1, 1.0, numericFormat(), 1},
        {"time within 2^-52", &param, 1, 1.0 + 2.220446049250313e-16, numericFormat(), 1},
        {"time 0.001 later", &param, 1, 1.001, numericFormat(), 0},
        {"other parameter", &other, 1, 1.0, numericFormat(), 0},
        {"other row", &param, 2, 1.0, numericFormat(), 0},
        {"other serial", &param, 1, 1.0, numericFormat(1, 2), 0},
        {"other flag", &param, 1, 1.0, flagged, 0},
        {"all rows", &param, CAudioParamValueChange::kAllRows, 1.0, numericFormat(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CAudioParamChangeQueue queue;
        ASSERT_EQ(errorText(queue.push(&param, first, 1.0)), "");
        // Elements 2 and 3 touch the queued run at 0 and 1, so only the property under test can
        // stop the merge.
        CAudioParamValueChange next = numbers(c.format, c.row, 2, b);
        EXPECT_EQ(queue.merge(c.param, next, c.time), c.merged);
    }
}

// An all-rows change of the same parameter, queued after the candidate at an equal or later time,
// blocks the merge. One at an earlier time, of another parameter, or queued before the candidate
// does not.
TEST(ParamsQueue, AllRowsChangeAfterTheCandidateStopsMerging) {
    qor::CAudioParam param;
    qor::CAudioParam other;
    const Values v{1};
    const Values w{2};
    struct Case {
        const char* what;
        double allRowsTime;
        qor::CAudioParam* allRowsParam;
        bool allRowsFirst;
        int merged;
    };
    const std::vector<Case> cases{
        {"equal time", 1.0, &param, false, 0},          {"later time", 2.0, &param, false, 0},
        {"earlier time", 0.5, &param, false, 1},        {"another parameter's", 1.0, &other, false, 1},
        {"before the candidate", 1.0, &param, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CAudioParamChangeQueue queue;
        const CAudioParamValueChange all =
            numbers(numericFormat(), CAudioParamValueChange::kAllRows, 0, v, true);
        if (c.allRowsFirst) {
            ASSERT_EQ(errorText(queue.push(c.allRowsParam, all, c.allRowsTime)), "");
        }
        ASSERT_EQ(errorText(queue.push(&param, numbers(numericFormat(), 2, 0, v), 1.0)), "");
        if (!c.allRowsFirst) {
            ASSERT_EQ(errorText(queue.push(c.allRowsParam, all, c.allRowsTime)), "");
        }
        // Element 1 touches the candidate's single element 0 of row 2, so only the all-rows change
        // can stop the merge.
        EXPECT_EQ(queue.merge(&param, numbers(numericFormat(), 2, 1, w), 1.0), c.merged);
    }
}

// String changes carry indices into an item table, and the queued record copies the texts into
// items of its own.
TEST(ParamsQueue, MergedStringChangeKeepsOwnCopiesAndReleasesOverwrittenItems) {
    qor::CAudioParam param;
    CAudioParamFormat f;
    f.esize = 1;
    f.dtype = CAudioParamFormat::kStrings;
    qor::CAudioParamData sender;
    const Values queuedIdx{double(sender.addString(S("a"))), double(sender.addString(S("b"))),
                           double(sender.addString(S("c")))};
    CAudioParamValueChange queued = numbers(f, 0, 0, queuedIdx);
    queued.items = &sender;

    CAudioParamChangeQueue queue;
    CAudioParamQueuedChange* q = nullptr;
    ASSERT_EQ(errorText(queue.push(&param, queued, 0.0, &q)), "");
    EXPECT_EQ(q->items.count(), 3);

    qor::CAudioParamData other;
    const Values newIdx{double(other.addString(S("X"))), double(other.addString(S("Y")))};
    CAudioParamValueChange next = numbers(f, 0, 1, newIdx);
    next.items = &other;
    // The merge overwrites b and c with X and Y. The record still holds three items, a, X and Y,
    // so the overwritten ones were let go.
    ASSERT_EQ(queue.merge(&param, next, 0.0), 1);
    other.clear();
    sender.clear(); // the queued change depends on neither table
    EXPECT_EQ(seenOf(q->change).texts, (std::vector<std::string>{"a", "X", "Y"}));
    EXPECT_EQ(q->items.count(), 3);

    // A truncating change from before replaces every queued item.
    qor::CAudioParamData third;
    const Values lastIdx{double(third.addString(S("Z")))};
    CAudioParamValueChange replace = numbers(f, 0, 0, lastIdx, true);
    replace.items = &third;
    ASSERT_EQ(queue.merge(&param, replace, 0.0), 1);
    EXPECT_EQ(seenOf(q->change).texts, (std::vector<std::string>{"Z"}));
    EXPECT_EQ(q->items.count(), 1);
}

// append adds the same record to another queue and raises its count. Each queue's deletion or
// unlink drops one reference, and the record goes with the last.
TEST(ParamsQueue, RecordSharedByThreeQueuesLivesUntilTheLastRelease) {
    qor::CAudioParam param;
    auto* first = new CAudioParamChangeQueue();
    CAudioParamChangeQueue second;
    auto* third = new CAudioParamChangeQueue();
    const Values v = run(18, 0); // values on the heap: a leak or a double free shows in sanitizer runs
    CAudioParamQueuedChange* q = nullptr;
    ASSERT_EQ(errorText(first->push(&param, numbers(numericFormat(), 0, 0, v), 0.0, &q)), "");
    ASSERT_EQ(errorText(second.append(q)), "");
    ASSERT_EQ(errorText(third->append(q)), "");
    EXPECT_EQ(q->refCount(), 3);

    delete first;
    EXPECT_EQ(q->refCount(), 2);
    // Unlinking the first node passes nullptr as its predecessor.
    second.unlink(second.first(), nullptr);
    EXPECT_TRUE(second.isEmpty());
    EXPECT_EQ(q->refCount(), 1);
    EXPECT_EQ(seenOf(third->first()->change->change).values, v);
    delete third; // the last reference: the record goes with it
}

// unlink takes the node before the one removed, or nullptr for the first. The walk therefore reads
// next before unlinking and advances previous only past the nodes it keeps.
TEST(ParamsQueue, ConsumersUnlinkAnyNodeAndTheRestKeepTheirOrder) {
    qor::CAudioParam param;
    CAudioParamChangeQueue queue;
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(errorText(queue.push(&param, numbers(numericFormat(), i, 0, {double(i)}), 0.0)), "");
    // Unlink rows 1 and 4 (the last), walking from the first.
    qor::CAudioParamQueueNode* previous = nullptr;
    for (qor::CAudioParamQueueNode* node = queue.first(); node;) {
        qor::CAudioParamQueueNode* next = node->next;
        if (node->change->change.row == 1 || node->change->change.row == 4) {
            queue.unlink(node, previous);
        } else {
            previous = node;
        }
        node = next;
    }
    std::vector<int32_t> rows;
    for (qor::CAudioParamQueueNode* node = queue.first(); node; node = node->next)
        rows.push_back(node->change->change.row);
    EXPECT_EQ(rows, (std::vector<int32_t>{0, 2, 3}));
    // Removing the last node moves last() back to row 3.
    EXPECT_EQ(queue.last()->change->change.row, 3);
    ASSERT_EQ(errorText(queue.push(&param, numbers(numericFormat(), 7, 0, {7.0}), 0.0)), "");
    EXPECT_EQ(queue.last()->change->change.row, 7);
    // Five pushes grew the pool to 7 nodes in three blocks, and the new push reuses a freed node.
    EXPECT_EQ(queue.nodesAllocated(), 7);
}

TEST(ParamsQueue, FullPoolRefusesWithAnErrorAndChangesNothing) {
    qor::CAudioParam param;
    CAudioParamChangeQueue queue;
    queue.setBlockLimitForTesting(2); // three nodes
    const Values one{1.0};
    const CAudioParamValueChange c = numbers(numericFormat(), 0, 0, one);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(errorText(queue.push(&param, c, 0.0)), "");
    // A non-null sentinel proves that a refused push writes nullptr to the out pointer.
    CAudioParamQueuedChange* q = reinterpret_cast<CAudioParamQueuedChange*>(1);
    EXPECT_NE(errorText(queue.push(&param, c, 0.0, &q)).find("Parameter change queue is full (3 nodes)."),
              std::string::npos);
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(queue.count(), 3);

    CAudioParamChangeQueue other;
    CAudioParamQueuedChange* shared = nullptr;
    ASSERT_EQ(errorText(other.push(&param, c, 0.0, &shared)), "");
    // Appending into the full queue fails as well and leaves the shared record's count at 1.
    EXPECT_NE(errorText(queue.append(shared)), "");
    EXPECT_EQ(shared->refCount(), 1);
    EXPECT_EQ(queue.count(), 3);
}

// The records kept for the audio thread are taken only when the shared free list has none, a record
// taken from them goes back to the shared list, and filling tops them up again.
TEST(ChangeRecordReserve, TakenOnlyWhenTheSharedListIsEmptyAndFilledAgain) {
    // Keeps four records for the audio thread; fill tops it up to that size.
    qor::CAudioParamRecordReserve reserve(4);
    reserve.fill();
    EXPECT_EQ(reserve.count(), 4);
    const Values one{1.0};
    const CAudioParamValueChange c = rowChange(one, 0, false);
    std::vector<CAudioParamQueuedChange*> held;
    // Taking records until the shared free list is empty forces the next placement new to draw
    // from the reserve.
    while (CAudioParamQueuedChange::freeRecordCount() > 0)
        held.push_back(new CAudioParamQueuedChange(nullptr, c, 0.0));
    auto* fromReserve = new (&reserve) CAudioParamQueuedChange(nullptr, c, 0.0);
    EXPECT_EQ(reserve.count(), 3);
    EXPECT_EQ(fromReserve->change.values[0], 1.0);
    // A released record from the reserve goes to the shared list, not back to the reserve.
    fromReserve->release();
    EXPECT_EQ(CAudioParamQueuedChange::freeRecordCount(), 1);
    // With a record on the shared list, placement new takes that one and leaves the reserve at 3.
    auto* fromShared = new (&reserve) CAudioParamQueuedChange(nullptr, c, 0.0);
    EXPECT_EQ(reserve.count(), 3);
    EXPECT_EQ(CAudioParamQueuedChange::freeRecordCount(), 0);
    fromShared->release();
    for (CAudioParamQueuedChange* record : held)
        record->release();
    reserve.fill();
    EXPECT_EQ(reserve.count(), 4);
}

// Inside a retiring scope (the audio thread's), the last release of a record that holds memory of its
// own (copied texts, values beyond the record) retires it whole, and a thread that may free destroys it
// later; a record without such memory goes back to the shared free list at once, as without a scope.
TEST(ChangeRecordRetiring, RecordsHoldingMemoryWaitForAThreadThatMayFree) {
    CAudioParamFormat texts;
    texts.esize = 1;
    texts.dtype = CAudioParamFormat::kStrings;
    struct Row {
        const char* name;
        bool strings;
        int32_t count;
        bool retired;
    };
    const Row rows[] = {
        {"two texts", true, 2, true},
        {"values beyond the record", false, CAudioParamQueuedChange::kInlineValues + 2, true},
        {"values inside the record", false, 3, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qor::CAudioParam param;
        qor::CAudioParamData sender;
        Values values = run(row.count, 0);
        std::vector<std::string> expectedTexts;
        if (row.strings) {
            for (int32_t i = 0; i < row.count; ++i) {
                expectedTexts.push_back("text " + std::to_string(i));
                values[size_t(i)] = double(sender.addString(S(expectedTexts.back().c_str())));
            }
        }
        CAudioParamValueChange change = numbers(row.strings ? texts : numericFormat(), 0, 0, values);
        change.items = &sender;
        CAudioParamChangeQueue queue;
        CAudioParamQueuedChange* record = nullptr;
        ASSERT_EQ(errorText(queue.push(&param, change, 0.0, &record)), "");
        // holdsMemory is true for copied texts and for more than kInlineValues values, the two
        // cases that are retired below.
        EXPECT_EQ(record->holdsMemory(), row.retired);

        qor::CAudioParamRetiredRecords retired;
        // Measured after the push, so the difference counts only what clear releases.
        const int32_t freeBefore = CAudioParamQueuedChange::freeRecordCount();
        {
            // While the scope is open, last releases go to retired.
            qor::CAudioParamRetiredRecords::Scope retiring(&retired);
            queue.clear();
        }
        EXPECT_EQ(retired.count(), row.retired ? 1 : 0);
        EXPECT_EQ(retired.hasRetired(), row.retired);
        EXPECT_EQ(CAudioParamQueuedChange::freeRecordCount(), freeBefore + (row.retired ? 0 : 1));
        // A retired record must stay readable, texts and values alike, until freeRetired.
        if (row.retired) {
            // Whole until freed.
            const Seen seen = seenOf(record->change);
            if (row.strings)
                EXPECT_EQ(seen.texts, expectedTexts);
            else
                EXPECT_EQ(seen.values, values);
        }
        // Freeing puts the retired record on the shared free list, so every case ends one above
        // freeBefore.
        retired.freeRetired();
        EXPECT_EQ(retired.count(), 0);
        EXPECT_FALSE(retired.hasRetired());
        EXPECT_EQ(CAudioParamQueuedChange::freeRecordCount(), freeBefore + 1);
    }
}

// A scope with no list inside a retiring one destroys (freeRetired opens one, so that what a record's
// destruction lets go is not retired again); queues retire whole; what waits when the list goes is
// destroyed with it (sanitizer runs see a leak otherwise).
TEST(ChangeRecordRetiring, ScopesNestAndTheListFreesWhatWaitsWhenItGoes) {
    qor::CAudioParam param;
    const Values values = run(CAudioParamQueuedChange::kInlineValues + 4, 0);
    qor::CAudioParamRetiredRecords retired;
    // No scope is open, so there is no current list.
    EXPECT_EQ(qor::CAudioParamRetiredRecords::current(), nullptr);
    {
        qor::CAudioParamRetiredRecords::Scope retiring(&retired);
        EXPECT_EQ(qor::CAudioParamRetiredRecords::current(), &retired);
        {
            // A scope with nullptr destroys on release, even inside a retiring scope; when it
            // closes, the outer list is current again.
            qor::CAudioParamRetiredRecords::Scope destroying(nullptr);
            CAudioParamChangeQueue queue;
            ASSERT_EQ(errorText(queue.push(&param, rowChange(values, 0, true), 0.0)), "");
            queue.clear();
            EXPECT_EQ(retired.count(), 0);
        }
        EXPECT_EQ(qor::CAudioParamRetiredRecords::current(), &retired);
        // retire also takes a whole queue, counted as a second entry beside the record that its
        // clear retired.
        auto* queue = new CAudioParamChangeQueue();
        queue->reserve(15);
        ASSERT_EQ(errorText(queue->push(&param, rowChange(values, 0, true), 0.0)), "");
        queue->clear();
        EXPECT_EQ(retired.count(), 1);
        retired.retire(queue);
        EXPECT_EQ(retired.count(), 2);
    }
    EXPECT_EQ(qor::CAudioParamRetiredRecords::current(), nullptr);
    retired.freeRetired();
    EXPECT_EQ(retired.count(), 0);

    auto* waiting = new qor::CAudioParamRetiredRecords();
    {
        qor::CAudioParamRetiredRecords::Scope retiring(waiting);
        // The queue is declared after the scope, so it is destroyed first, while the scope still
        // retires, and its record goes to waiting.
        CAudioParamChangeQueue queue;
        ASSERT_EQ(errorText(queue.push(&param, rowChange(values, 0, true), 0.0)), "");
    }
    EXPECT_EQ(waiting->count(), 1);
    // Deleting the list destroys the record still waiting in it.
    delete waiting;
}
