// Data items of non-numeric parameters: handing out indexes, copies, the data-set record byte for
// byte, and malformed records.
#include "ParamsRecordsSupport.h"

using namespace qor;
using namespace paramtest;

namespace {

// Runs one load over the given bytes. When asked, it reports how far the reader got, and it
// records that even when load returns an error. The error pointer is handed back unchanged.
CError* loadBytes(CAudioParamData& table, const Bytes& bytes, int32_t* consumed = nullptr) {
    CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
    CError* error = table.load(reader);
    if (consumed) *consumed = reader.position();
    return error;
}

// Yields null for an absent index or for an item whose type is not raw, so callers can ASSERT_NE
// before touching value. The static_cast is reached only after the type check.
const CAudioParamDataItemRaw* rawItem(const CAudioParamData& table, int32_t index) {
    const CAudioParamDataItem* item = table.getItem(index);
    if (!item || item->getType() != CAudioParamDataItem::kTypeRaw) return nullptr;
    return static_cast<const CAudioParamDataItemRaw*>(item);
}

TEST(ParamsRecordsData, IndexesCountUpAndAreNeverReused) {
    CAudioParamData table;
    // A fresh table has handed out nothing yet, so the first add gets 1.
    EXPECT_EQ(table.lastIndex(), 0);
    EXPECT_EQ(table.addString(S("L")), 1);
    EXPECT_EQ(table.addString(S("R")), 2);
    EXPECT_EQ(U(table.getString(2)), "R");
    EXPECT_EQ(U(table.getString(3)), "");
    // A missing index returns a reference to the shared CString::empty() object, so the address
    // comparison holds.
    EXPECT_EQ(&table.getString(3), &CString::empty());
    table.removeItem(2);
    table.removeItem(42); // absent: nothing
    EXPECT_EQ(table.count(), 1);
    // Removing 2 does not free its number: the counter stays at 2, so the next add gets 3, not 2.
    EXPECT_EQ(table.addString(S("C")), 3);
    EXPECT_EQ(table.addRaw(), 4);
    EXPECT_EQ(U(table.getString(4)), ""); // a raw item has no text
    ASSERT_NE(rawItem(table, 4), nullptr);
    // A new raw item starts with zero bytes.
    EXPECT_EQ(rawItem(table, 4)->value.size(), 0);
}

TEST(ParamsRecordsData, CopyItemTakesTheNextIndexAndLeavesTheSource) {
    CAudioParamData source;
    for (int i = 0; i < 5; ++i)
        source.addString(CString::fromInt(i + 1));
    CAudioParamData target;
    for (int i = 0; i < 7; ++i)
        target.addRaw();
    // The target already holds 1 to 7, so the copy gets 8 whatever its index in the source was (5
    // here).
    EXPECT_EQ(target.copyItem(5, source), 8);
    EXPECT_EQ(U(target.getString(8)), "5");
    EXPECT_EQ(U(source.getString(5)), "5");
    // The copy is a separate item object, and the source keeps its own item 5.
    EXPECT_NE(target.getItem(8), source.getItem(5));
    // An index the source does not hold stores nothing and hands out nothing.
    EXPECT_EQ(target.copyItem(99, source), 0);
    // The refused copy of 99 returned 0 and left both the last index and the count at 8.
    EXPECT_EQ(target.lastIndex(), 8);
    EXPECT_EQ(target.count(), 8);
    // Copying within one table.
    EXPECT_EQ(target.copyItem(8, target), 9);
    EXPECT_EQ(U(target.getString(9)), "5");
}

TEST(ParamsRecordsData, CloneKeepsTheStringWidth) {
    CAudioParamData source;
    CString wide = CString::fromUtf16(u"\u0416x");
    ASSERT_TRUE(wide.isWide());
    CString narrow = S("ab");
    source.addString(wide);
    source.addString(narrow);
    CAudioParamData target;
    target.copyItem(1, source);
    target.copyItem(2, source);
    // Cloning keeps the width: the item made from UTF-16 text stays wide, the "ab" item stays
    // narrow, and the wide one still equals the original.
    EXPECT_TRUE(target.getString(1).isWide());
    EXPECT_FALSE(target.getString(2).isWide());
    EXPECT_EQ(target.getString(1), wide);
}

TEST(ParamsRecordsData, AssignCopiesItemsAndLastIndex) {
    CAudioParamData other;
    for (int i = 1; i <= 10; ++i)
        other.addString(CString::fromInt(i));
    for (int i = 1; i <= 10; ++i)
        if (i != 4 && i != 6) other.removeItem(i);
    CAudioParamData table;
    table.addString(S("old"));
    // assign drops the table's own "old" item at 1 and takes over both the items and the last
    // index of other, as the checks below show.
    table.assign(other);
    EXPECT_EQ(table.lastIndex(), 10);
    EXPECT_EQ(table.count(), 2);
    EXPECT_EQ(U(table.getString(4)), "4");
    EXPECT_EQ(U(table.getString(6)), "6");
    EXPECT_EQ(U(table.getString(1)), "");
    // The items are copies, not the same objects as in other.
    EXPECT_NE(table.getItem(4), other.getItem(4));
}

// The record of string item 3 = "ab" and raw item 9 = 01 02, byte for byte.
Bytes twoItemRecord() {
    // The data-set record holds an item count, then for each item its index, a type word (1
    // string, 2 raw) and its value. A raw value is a byte count followed by the bytes.
    return RecordBytes().i32(2).i32(3).i32(1).str("ab").i32(9).i32(2).i32(2).raw(std::string("\x01\x02", 2));
}

TEST(ParamsRecordsData, SaveWritesTheDataSetRecord) {
    CAudioParamData source;
    source.addRaw();
    source.addRaw();
    source.addString(S("ab")); // 3
    for (int i = 4; i <= 9; ++i)
        source.addRaw();
    // Index 9 was made by addRaw, so the cast matches the item's type.
    static_cast<CAudioParamDataItemRaw*>(source.getItem(9))->value.assign("\x01\x02", 2);
    // Removes every index from 1 to 8 except 3, leaving only items 3 and 9.
    for (int i = 1; i <= 8; ++i)
        if (i != 3) source.removeItem(i);
    const Bytes expected = {0x02, 0,    0, 0, 0x03, 0, 0,    0, 0x01, 0, 0,    0, 0x02, 0, 0,    0,
                            0x61, 0x62, 9, 0, 0,    0, 0x02, 0, 0,    0, 0x02, 0, 0,    0, 0x01, 0x02};
    // save writes the remaining items in ascending index order, which gives the same bytes as
    // twoItemRecord.
    EXPECT_EQ(written([&](CMemoryWriteBuffer& out) { return source.save(out); }), expected);
    EXPECT_EQ(expected, twoItemRecord());
}

TEST(ParamsRecordsData, LoadReadsTheRecordAndContinuesAfterTheLargestIndex) {
    CAudioParamData table;
    table.addString(S("gone"));
    int32_t consumed = 0;
    // Loading replaces the "gone" item that was already in the table.
    ASSERT_EQ(errorText(loadBytes(table, twoItemRecord(), &consumed)), "");
    EXPECT_EQ(consumed, int32_t(twoItemRecord().size()));
    EXPECT_EQ(table.count(), 2);
    EXPECT_EQ(table.lastIndex(), 9);
    EXPECT_EQ(U(table.getString(3)), "ab");
    ASSERT_NE(rawItem(table, 9), nullptr);
    EXPECT_EQ(rawItem(table, 9)->value.size(), 2);
    EXPECT_EQ(rawItem(table, 9)->value.data()[1], 0x02);
    EXPECT_EQ(U(table.getString(1)), "");
    // Numbering continues after the largest loaded index, 9, not after the count of 2.
    EXPECT_EQ(table.addString(S("next")), 10);
}

TEST(ParamsRecordsData, EmptyAndNegativeCountsGiveAnEmptyTable) {
    // Any count of zero or below is read as no items.
    for (int32_t count : {0, -1, INT32_MIN}) {
        SCOPED_TRACE(count);
        CAudioParamData table;
        table.addString(S("x"));
        Bytes bytes = RecordBytes().i32(count).i32(7).i32(1);
        int32_t consumed = 0;
        EXPECT_EQ(errorText(loadBytes(table, bytes, &consumed)), "");
        // Only the count word is consumed; the two words after it stay in the reader.
        EXPECT_EQ(consumed, 4);
        EXPECT_EQ(table.count(), 0);
        // The earlier "x" item is gone and the index counter is back at 0.
        EXPECT_EQ(table.lastIndex(), 0);
    }
}

TEST(ParamsRecordsData, RepeatedIndexReplacesTheEarlierItem) {
    CAudioParamData table;
    // Both entries use index 5, and the second one, "b", replaces the first, leaving a single
    // item.
    ASSERT_EQ(errorText(loadBytes(table, RecordBytes().i32(2).i32(5).i32(1).str("a").i32(5).i32(1).str("b"))), "");
    EXPECT_EQ(table.count(), 1);
    EXPECT_EQ(U(table.getString(5)), "b");
}

TEST(ParamsRecordsData, RawItemsInlineUpTo32Bytes) {
    // 32 bytes is the largest size kept inline; 33 bytes is not.
    for (int size : {32, 33}) {
        SCOPED_TRACE(size);
        CAudioParamData table;
        RecordBytes record;
        record.i32(1).i32(1).i32(2).i32(size).raw(std::string(size_t(size), 'z'));
        ASSERT_EQ(errorText(loadBytes(table, record)), "");
        const CAudioParamDataItemRaw* item = rawItem(table, 1);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->value.size(), size);
        EXPECT_EQ(item->value.isInline(), size <= 32);
        // A clone holds the same bytes in storage of its own.
        CAudioParamData copy;
        copy.copyItem(1, table);
        // The copied raw value compares equal, byte for byte, to the source value.
        EXPECT_TRUE(rawItem(copy, 1)->value == item->value);
    }
}

TEST(ParamsRecordsData, UnknownTypeFailsAfterCountingTheIndex) {
    CAudioParamData table;
    const std::string error =
        errorText(loadBytes(table, RecordBytes().i32(2).i32(4).i32(1).str("ok").i32(6).i32(3).i32(0)));
    // Only the first line of the error text is compared; a later line names the source location,
    // which is checked next.
    EXPECT_EQ(error.substr(0, error.find('\n')), "Unknown data type 3 encountered");
    EXPECT_NE(error.find("Audio/CAudioParamData"), std::string::npos);
    // Index 6 was counted before its type 3 was refused, so lastIndex is 6 even though item 6 was
    // not stored. Item 4, read before the failure, stays.
    EXPECT_EQ(table.lastIndex(), 6);
    EXPECT_EQ(U(table.getString(4)), "ok");
    EXPECT_FALSE(table.contains(6));
}

TEST(ParamsRecordsData, MalformedRecordsAreRefused) {
    struct Case {
        const char* what;
        Bytes bytes;
        const char* message; // start of the first error line
    } cases[] = {
        {"count beyond the data", RecordBytes().i32(1000).i32(1).i32(1).i32(0),
         "Item count 1000 exceeds the data left."},
        {"huge count", RecordBytes().i32(INT32_MAX), "Item count 2147483647 exceeds the data left."},
        {"index 0", RecordBytes().i32(1).i32(0).i32(1).i32(0), "Data item index 0 out of range."},
        {"negative index", RecordBytes().i32(1).i32(-5).i32(1).i32(0), "Data item index -5 out of range."},
        {"index past the limit", RecordBytes().i32(1).i32(8388609).i32(1).i32(0),
         "Data item index 8388609 out of range."},
        {"negative raw size", RecordBytes().i32(1).i32(1).i32(2).i32(-1), "Negative count -1"},
        {"raw size beyond the data", RecordBytes().i32(1).i32(1).i32(2).i32(100).i32(0),
         "Count 100 read from stream exceeds"},
        {"string too long", RecordBytes().i32(1).i32(1).i32(1).i32(61441), "String length 61441 too long"},
        {"cut in the type", RecordBytes().i32(1).i32(1).i32(1).raw(std::string("\x01", 1)), ""},
        {"cut in the value", RecordBytes().i32(1).i32(1).i32(1).i32(3).raw("ab"), ""},
    };
    // Each case must return an error whose message begins with the expected text. The two cut
    // cases give an empty prefix, so for them only a non-null error is checked.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CAudioParamData table;
        CError* error = loadBytes(table, c.bytes);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(errorMessage(error).rfind(c.message, 0), 0u);
        // Whatever stayed is usable and releasable.
        table.addString(S("after"));
    }
    // A string count with its top bit set is no fault: it reads as the empty string.
    CAudioParamData table;
    // The record is count 1, index 1, type 1, then a length word of -2.
    ASSERT_EQ(errorText(loadBytes(table, RecordBytes().i32(1).i32(1).i32(1).i32(-2))), "");
    EXPECT_TRUE(table.contains(1));
    EXPECT_EQ(U(table.getString(1)), "");
}

TEST(ParamsRecordsData, RoundTripOfManyItems) {
    CAudioParamData table;
    // Mixes raw items of i bytes, where i is a multiple of 3, with numeric strings.
    for (int i = 0; i < 50; ++i) {
        if (i % 3 == 0) {
            const int32_t index = table.addRaw();
            static_cast<CAudioParamDataItemRaw*>(table.getItem(index))
                ->value.assign(std::string(size_t(i), 'r').data(), i);
        } else {
            table.addString(CString::fromInt(i * 7));
        }
        // Removes index i, which at this point belongs to the item added in the previous pass,
        // since this pass just added i+1. At i = 0, index 0 was never handed out, so nothing is
        // removed.
        if (i % 5 == 0) table.removeItem(i);
    }
    const Bytes bytes = written([&](CMemoryWriteBuffer& out) { return table.save(out); });
    CAudioParamData copy;
    ASSERT_EQ(errorText(loadBytes(copy, bytes)), "");
    EXPECT_EQ(copy.count(), table.count());
    // Saving the loaded copy must reproduce the same bytes, so the save order rests only on
    // indexes and contents.
    EXPECT_EQ(written([&](CMemoryWriteBuffer& out) { return copy.save(out); }), bytes);
}

} // namespace
