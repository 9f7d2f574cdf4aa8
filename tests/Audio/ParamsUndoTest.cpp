// The undo history: the maximum, discarded empty steps, dropping the oldest step, cutting the redo
// steps, merging, row-length changes, string snapshots, position moves, and undo steps reaching the audio
// side as one batch each.
#include <gtest/gtest.h>

#include <memory>

#include "ParamsRegistrySupport.h"

using namespace regtest;
using qor::CAudioParam;
using qor::CAudioParamUndo;
using qor::CAudioParamUndoEntry;

namespace {

class Undo : public Tree {
protected:
    void SetUp() override {
        Tree::SetUp();
        defineNumbers("modMain.gain", "1");
        defineNumbers("modMain.band", "2;3");
        defineText("modMain.label", "none");
        gain = defined("plugin.modMain.gain");
        band = defined("plugin.modMain.band");
        label = defined("plugin.modMain.label");
    }

    std::vector<std::string> names(int32_t* position = nullptr, CAudioParamUndo* u = nullptr) {
        qor::CStringArray list;
        int32_t pos = -1;
        (u ? u : undo)->getHistory(list, pos);
        if (position) *position = pos;
        std::vector<std::string> out;
        for (const qor::CString* n : list)
            out.push_back(n->toUtf8());
        return out;
    }

    void step(CAudioParam* p, const char* name, const Values& row, bool mergeable = false, int32_t id = -1,
              int32_t group = 0) {
        auto* entry = new CAudioParamUndoEntry(S(name), mergeable, id);
        setRow(p, group, row, entry);
        undo->addEntry(entry);
    }

    CAudioParam* gain = nullptr;
    CAudioParam* band = nullptr;
    CAudioParam* label = nullptr;
};

} // namespace

TEST_F(Undo, MaximumFromTheAttribute) {
    struct Row {
        const char* text;
        int32_t maximum;
    };
    int n = 0;
    for (const Row& r : std::vector<Row>{{"0", 4}, {"1", 4}, {"3", 4}, {"32", 32}, {"", 4}, {"abc", 4}}) {
        const std::string name = "u" + std::to_string(n++);
        auto* u = make<CAudioParamUndo>(root, "test:param-undo", name.c_str(), {{"undo-count-max", r.text}});
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(u->maximum(), r.maximum) << r.text;
    }
    int32_t position = -1;
    auto* fresh = make<CAudioParamUndo>(root, "test:param-undo", "fresh", {});
    EXPECT_EQ(names(&position, fresh), (std::vector<std::string>{"Undo history start"}));
    EXPECT_EQ(position, 0);
}

TEST_F(Undo, EmptyStepsAreDiscardedAndTheOldestDropsAtTheMaximum) {
    auto* small = make<CAudioParamUndo>(root, "test:param-undo", "small", {{"undo-count-max", "4"}});
    small->setCollector(collector);
    undo = small;
    undo->addEntry(new CAudioParamUndoEntry(S("Nothing")));
    int32_t position = -1;
    EXPECT_EQ(names(&position).size(), 1u);
    for (int i = 1; i <= 5; ++i)
        step(gain, ("Step " + std::to_string(i)).c_str(), {double(10 + i)});
    EXPECT_EQ(names(&position),
              (std::vector<std::string>{"Undo history start", "Step 2", "Step 3", "Step 4", "Step 5"}));
    EXPECT_EQ(position, 4);

    // Two undos, then a new step: the redo steps are cut.
    undo->setHistoryPosition(2, true);
    EXPECT_EQ(valueOf(gain), 13.0);
    step(gain, "New", {99});
    EXPECT_EQ(names(&position), (std::vector<std::string>{"Undo history start", "Step 2", "Step 3", "New"}));
    EXPECT_EQ(position, 3);
    EXPECT_EQ(undo->history()->count(), 3);
}

TEST_F(Undo, MergeableStepsOfOneRowBecomeOne) {
    step(gain, "Drag", {5}, true, 7);
    step(gain, "Drag", {6}, true, 7);
    step(gain, "Drag", {8}, true, 7);
    int32_t position = -1;
    EXPECT_EQ(names(&position).size(), 2u);
    EXPECT_EQ(valueOf(gain), 8.0);
    undo->setHistoryPosition(0, true);
    EXPECT_EQ(valueOf(gain), 1.0) << "the state before the first step";
    undo->setHistoryPosition(1, true);
    EXPECT_EQ(valueOf(gain), 8.0);

    // Another merge id, or an additional row, keeps the steps apart.
    step(gain, "Drag", {9}, true, 8);
    EXPECT_EQ(names().size(), 3u);
    auto* wider = new CAudioParamUndoEntry(S("Drag"), true, 8);
    setRow(gain, 0, {10}, wider);
    setRow(band, 1, {4}, wider);
    undo->addEntry(wider);
    EXPECT_EQ(names().size(), 4u);
    // Not mergeable: never merged.
    step(band, "Band", {1});
    step(band, "Band", {2});
    EXPECT_EQ(names().size(), 6u);
}

TEST_F(Undo, RowLengthsAndPositionMoves) {
    setRow(band, 0, {1, 2, 3, 4, 5, 6, 7});
    step(band, "Cut", {1, 2, 3});
    undo->setHistoryPosition(0, true);
    EXPECT_EQ(rowOf(band->currentValues(), 0).size(), 7u);
    undo->setHistoryPosition(1, true);
    EXPECT_EQ(rowOf(band->currentValues(), 0), (Values{1, 2, 3}));

    // Row 1 did not exist: undoing its creation empties it again.
    ASSERT_EQ(gain->currentValues().rowCount(), 1);
    step(gain, "Row 1", {8}, false, -1, 1);
    undo->setHistoryPosition(1, true);
    EXPECT_EQ(gain->currentValues().rowLength(1), 0);
    undo->setHistoryPosition(2, true);
    EXPECT_EQ(rowOf(gain->currentValues(), 1), (Values{8}));

    // Three steps of one parameter: before-values newest first, after-values oldest first.
    step(gain, "A", {11});
    step(gain, "B", {12});
    step(gain, "C", {13});
    int32_t position = -1;
    names(&position);
    EXPECT_EQ(position, 5);
    undo->setHistoryPosition(2, true);
    EXPECT_EQ(valueOf(gain), 1.0);
    undo->setHistoryPosition(5, true);
    EXPECT_EQ(valueOf(gain), 13.0);
    // Outside the range, or the current position: nothing.
    undo->setHistoryPosition(6, true);
    undo->setHistoryPosition(-1, true);
    names(&position);
    EXPECT_EQ(position, 5);
}

TEST_F(Undo, StringSnapshotsKeepTheirOwnTexts) {
    auto* entry = new CAudioParamUndoEntry(S("Rename"));
    label->setStringValue(0, 0, S("first"), nullptr, entry, nullptr);
    label->setStringValue(0, 0, S("second"), nullptr, entry, nullptr);
    undo->addEntry(entry);
    label->setStringValue(0, 0, S("third"), nullptr, nullptr, nullptr);
    undo->setHistoryPosition(0, true);
    EXPECT_EQ(label->getStringValue(0, 0).toUtf8(), "none");
    undo->setHistoryPosition(1, true);
    EXPECT_EQ(label->getStringValue(0, 0).toUtf8(), "second");

    // A copied history carries its own texts.
    qor::CAudioParamUndoHistory* copy = undo->history()->clone();
    delete undo->exchangeHistory(copy);
    undo->setHistoryPosition(0, true);
    EXPECT_EQ(label->getStringValue(0, 0).toUtf8(), "none");
}

TEST_F(Undo, EachStepReachesTheAudioSideAsOneBatch) {
    collector->flushUpdates(0.0);
    auto* entry = new CAudioParamUndoEntry(S("Two params"));
    setRow(gain, 0, {5}, entry);
    setRow(band, 0, {6}, entry);
    undo->addEntry(entry);
    collector->flushUpdates(0.0);
    EXPECT_EQ(collector->pendingCount(), 0);
    undo->setHistoryPosition(0, true);
    EXPECT_EQ(collector->pendingCount(), 2) << "both parameters' changes are pending together";
    EXPECT_EQ(valueOf(gain), 1.0);
    EXPECT_EQ(valueOf(band), 2.0);
}

// Recording finds a row's snapshot by its row: for a record of n rows the lookups compare about
// n log n index entries, where a search through the snapshots would compare n squared / 2.
TEST_F(Undo, RecordingFindsSnapshotsByRow) {
    const qor::CString name = S("plugin.modMain.band");
    qor::CAudioParamFormat format;
    format.esize = 1;
    format.infoSerial = 1;
    // A storage of `rows` rows, row r holding {r + offset}, read from its record.
    auto fill = [&](qor::CAudioParamStorage& storage, int32_t rows, double offset) {
        storage.resetFormat(format);
        std::vector<Values> content;
        for (int32_t r = 0; r < rows; ++r)
            content.push_back({r + offset});
        B record;
        record.numericRecord(1, content);
        qor::CMemoryReader reader(record.bytes.data(), int32_t(record.bytes.size()));
        ASSERT_EQ(errorText(storage.load(reader)), "");
    };
    auto record = [&](int32_t rows) {
        qor::CAudioParamStorage before;
        qor::CAudioParamStorage after;
        fill(before, rows, 0.0);
        fill(after, rows, 0.5);
        CAudioParamUndoEntry entry(S("Load"));
        // As a preset load records: every row before, then after; a row recorded twice stays one.
        for (int32_t r = 0; r < rows; ++r)
            entry.recordBefore(name, r, before, false);
        for (int32_t r = rows - 1; r >= 0; --r)
            entry.recordBefore(name, r, after, false);
        for (int32_t r = 0; r < rows; ++r)
            entry.recordAfter(name, r, after, false);
        EXPECT_EQ(entry.snapshotCount(), rows);
        const auto& snapshots = entry.params.find(name)->value->snapshots;
        for (int32_t r : {0, rows / 2, rows - 1}) {
            EXPECT_EQ(snapshots[r]->row, r);
            EXPECT_EQ(snapshots[r]->before[0], double(r));
            EXPECT_EQ(snapshots[r]->after[0], r + 0.5);
        }
        // A copy finds its own snapshots by row.
        std::unique_ptr<CAudioParamUndoEntry> copy(entry.clone());
        qor::CAudioParamStorage later;
        fill(later, rows, 0.25);
        copy->recordAfter(name, rows - 1, later, false);
        EXPECT_EQ(copy->params.find(name)->value->snapshots[rows - 1]->after[0], rows - 1 + 0.25);
        EXPECT_EQ(snapshots[rows - 1]->after[0], rows - 1 + 0.5) << "the original keeps its values";
        return entry.lookupSteps();
    };
    const int64_t small = record(1000);
    const int64_t large = record(10000);
    // Three lookups a row, each at most 2 log2(n) + 1 entries deep in a balanced tree.
    EXPECT_LE(large, int64_t(3) * 10000 * (2 * 14 + 1));
    EXPECT_LT(double(large) / double(small), 20.0) << "ten times the rows, not a hundred times the work";
}
