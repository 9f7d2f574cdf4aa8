// Data-item tables that keep the items they remove for later copies (what lets a parameter's applied
// values take a change of its texts on the audio thread without allocating), and records loaded in
// any index order.
#include "ParamsRecordsSupport.h"

#include "Audio/CAudioParamStorage.h"

using namespace qor;
using namespace paramtest;

namespace {

CError* loadTableBytes(CAudioParamData& table, const Bytes& bytes) {
    CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
    return table.load(reader);
}

TEST(ParamsDataReuse, RemovedItemsAreKeptUpToTheLimitAndTakeTheNextCopyOfTheirType) {
    CAudioParamData source;
    const int32_t text = source.addString(S("Warm Tubes"));
    const int32_t raw = source.addRaw();
    static_cast<CAudioParamDataItemRaw*>(source.getItem(raw))->value.assign("\x05\x06\x07", 3);

    CAudioParamData table;
    table.setKeptItems(2);
    const int32_t a = table.addString(S("Default"));
    const int32_t b = table.addRaw();
    const int32_t c = table.addString(S("Bright"));
    const CAudioParamDataItem* keptText = table.getItem(a);
    const CAudioParamDataItem* keptRaw = table.getItem(b);
    table.removeItem(a);
    table.removeItem(b);
    table.removeItem(c); // beyond the limit: deleted
    EXPECT_EQ(table.count(), 0);
    EXPECT_EQ(table.keptItemCount(), 2);

    // A copy takes the kept item of its type and the source's value; indexes still count up.
    const int32_t copiedText = table.copyItem(text, source);
    EXPECT_EQ(copiedText, 4);
    EXPECT_EQ(table.getItem(copiedText), keptText);
    EXPECT_EQ(U(table.getString(copiedText)), "Warm Tubes");
    const int32_t copiedRaw = table.copyItem(raw, source);
    EXPECT_EQ(table.getItem(copiedRaw), keptRaw);
    const auto* bytes = static_cast<const CAudioParamDataItemRaw*>(table.getItem(copiedRaw));
    ASSERT_EQ(bytes->value.size(), 3);
    EXPECT_EQ(bytes->value.data()[2], 0x07);
    EXPECT_EQ(table.keptItemCount(), 0);
    // With none kept, a copy is a clone; the source is untouched.
    const int32_t cloned = table.copyItem(text, source);
    EXPECT_NE(table.getItem(cloned), nullptr);
    EXPECT_NE(table.getItem(cloned), source.getItem(text));
    EXPECT_EQ(U(source.getString(text)), "Warm Tubes");

    // clear keeps too; a lower limit deletes what is beyond it.
    table.clear();
    EXPECT_EQ(table.count(), 0);
    EXPECT_EQ(table.lastIndex(), 0);
    EXPECT_EQ(table.keptItemCount(), 2);
    table.setKeptItems(1);
    EXPECT_EQ(table.keptItemCount(), 1);
    table.setKeptItems(0);
    EXPECT_EQ(table.keptItemCount(), 0);
}

TEST(ParamsDataReuse, CopyingWithinTheTableTakesAKeptItem) {
    CAudioParamData table;
    table.setKeptItems(4);
    const int32_t a = table.addString(S("left"));
    const int32_t b = table.addString(S("right"));
    const CAudioParamDataItem* kept = table.getItem(b);
    table.removeItem(b);
    const int32_t copy = table.copyItem(a, table);
    EXPECT_EQ(table.getItem(copy), kept);
    EXPECT_EQ(U(table.getString(copy)), "left");
    EXPECT_EQ(U(table.getString(a)), "left");
}

// Indexes in any order and repeated: the table is in index order afterwards, the last item read under
// an index stands, and the record written back lists the items ascending.
TEST(ParamsDataReuse, RecordsInAnyOrderLoadInIndexOrder) {
    CAudioParamData table;
    const Bytes record = RecordBytes().i32(5)
                             .i32(9)
                             .i32(1)
                             .str("i")
                             .i32(2)
                             .i32(1)
                             .str("b")
                             .i32(7)
                             .i32(1)
                             .str("g")
                             .i32(2)
                             .i32(1)
                             .str("B")
                             .i32(4)
                             .i32(1)
                             .str("d");
    ASSERT_EQ(errorText(loadTableBytes(table, record)), "");
    EXPECT_EQ(table.count(), 4);
    EXPECT_EQ(table.lastIndex(), 9);
    EXPECT_EQ(U(table.getString(2)), "B");
    EXPECT_EQ(U(table.getString(7)), "g");
    const Bytes expected =
        RecordBytes().i32(4).i32(2).i32(1).str("B").i32(4).i32(1).str("d").i32(7).i32(1).str("g").i32(9).i32(1).str(
            "i");
    EXPECT_EQ(written([&](CMemoryWriteBuffer& out) { return table.save(out); }), expected);
    // Removing from the middle keeps the order and the lookups.
    table.removeItem(4);
    EXPECT_EQ(table.count(), 3);
    EXPECT_FALSE(table.contains(4));
    EXPECT_EQ(U(table.getString(7)), "g");
    EXPECT_EQ(U(table.getString(4)), "");
    EXPECT_EQ(table.addString(S("j")), 10);
    const Bytes after =
        RecordBytes().i32(4).i32(2).i32(1).str("B").i32(7).i32(1).str("g").i32(9).i32(1).str("i").i32(10).i32(1).str(
            "j");
    EXPECT_EQ(written([&](CMemoryWriteBuffer& out) { return table.save(out); }), after);
}

// Removing a long run of items one by one, from the front, keeps the rest and their lookups (the
// holes left behind are closed as they grow).
TEST(ParamsDataReuse, ManyRemovalsKeepTheRestInOrder) {
    CAudioParamData table;
    constexpr int32_t kItems = 20000;
    for (int32_t i = 0; i < kItems; ++i)
        table.addString(S(std::to_string(i).c_str()));
    for (int32_t i = 1; i <= kItems - 3; ++i)
        table.removeItem(i);
    EXPECT_EQ(table.count(), 3);
    EXPECT_EQ(U(table.getString(kItems - 2)), std::to_string(kItems - 3));
    EXPECT_EQ(U(table.getString(kItems)), std::to_string(kItems - 1));
    EXPECT_EQ(U(table.getString(5)), "");
    table.removeItem(kItems - 1);
    EXPECT_EQ(table.count(), 2);
    EXPECT_EQ(table.addString(S("next")), kItems + 1);
    EXPECT_EQ(U(table.getString(kItems + 1)), "next");
}

// A storage of a text parameter keeps room for as many items as it holds: the next change of all of
// them takes the kept ones.
TEST(ParamsDataReuse, ATextStorageKeepsItsReplacedItemsForTheNextChange) {
    CAudioParamFormat format;
    format.esize = 1;
    format.dtype = CAudioParamFormat::kStrings;
    ASSERT_TRUE(format.isValid());
    CAudioParamStorage storage;
    storage.resetFormat(format);

    constexpr int32_t kElements = 12;
    auto change = [&](const char* prefix, CAudioParamData& items, double* values) {
        for (int32_t e = 0; e < kElements; ++e)
            values[e] = double(items.addString(S((std::string(prefix) + std::to_string(e)).c_str())));
        CAudioParamValueChange c;
        c.row = 0;
        c.firstElement = 0;
        c.elementCount = kElements;
        c.truncate = true;
        c.format = format;
        c.values = values;
        c.items = &items;
        storage.setValues(c);
    };
    CAudioParamData first, second;
    double v1[kElements], v2[kElements];
    change("band ", first, v1);
    EXPECT_EQ(storage.items().count(), kElements);
    EXPECT_GE(storage.items().keptItemLimit(), kElements);
    const CAudioParamDataItem* held =
        storage.items().getItem(CAudioParamStorage::itemIndex(storage.rowValues(0)[0]));
    change("lane ", second, v2);
    EXPECT_EQ(storage.items().count(), kElements);
    EXPECT_EQ(storage.items().keptItemCount(), 0);
    bool reused = false;
    for (int32_t e = 0; e < kElements; ++e) {
        const int32_t index = CAudioParamStorage::itemIndex(storage.rowValues(0)[e]);
        EXPECT_EQ(U(storage.items().getString(index)), "lane " + std::to_string(e));
        reused = reused || storage.items().getItem(index) == held;
    }
    EXPECT_TRUE(reused);
}

} // namespace

namespace {

// The rows of a value change keep room: a row that grows a little later keeps its block, and a row
// that grows past its room doubles it.
TEST(ParamsDataReuse, RowsOfValueChangesKeepRoomToGrow) {
    CAudioParamFormat format;
    format.esize = 1;
    format.dtype = CAudioParamFormat::kNumbers;
    CAudioParamStorage storage;
    storage.resetFormat(format);
    const double values[40] = {1, 2, 3, 4, 5, 6, 7, 8};
    auto set = [&](int32_t row, int32_t count) {
        CAudioParamValueChange c;
        c.row = row;
        c.firstElement = 0;
        c.elementCount = count;
        c.truncate = true;
        c.format = format;
        c.values = values;
        storage.setValues(c);
    };
    set(0, 5);
    const double* block = storage.rowValues(0);
    set(0, 7);
    EXPECT_EQ(storage.rowValues(0), block);
    EXPECT_EQ(storage.rowLength(0), 7);
    EXPECT_EQ(storage.rowValues(0)[6], 7.0);
    set(0, CAudioParamStorage::kMinRowNumbers);
    EXPECT_EQ(storage.rowValues(0), block);
    set(0, 2 * CAudioParamStorage::kMinRowNumbers);
    EXPECT_EQ(storage.rowLength(0), 2 * CAudioParamStorage::kMinRowNumbers);
    const double* grown = storage.rowValues(0);
    set(0, 2 * CAudioParamStorage::kMinRowNumbers - 1);
    EXPECT_EQ(storage.rowValues(0), grown) << "a row grows by doubling";
    EXPECT_EQ(storage.rowValues(0)[7], 8.0);
}

} // namespace
