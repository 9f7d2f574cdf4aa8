// The value-change record: header, numbers, renumbered items, flags read as set for any non-zero value,
// the all-rows row, and malformed records.
#include "Audio/CAudioParamStorage.h"
#include "ParamsRecordsSupport.h"

using namespace qor;
using namespace paramtest;

namespace {

// Runs saveValueChange through the shared written() helper and returns the bytes it wrote into the
// buffer.
Bytes saved(const CAudioParamValueChange& c) {
    return written([&](CMemoryWriteBuffer& out) { return CAudioParamStorage::saveValueChange(c, out); });
}

// Loads one value-change record from bytes into c, with holder receiving the decoded values and
// items that c then points at. When consumed is given it gets the reader position afterwards, so a
// test can check that the record was read to its exact end.
CError* loadBytes(CAudioParamValueChangeHolder& holder, const Bytes& bytes, CAudioParamValueChange& c,
                  int32_t* consumed = nullptr) {
    CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
    CError* error = CAudioParamStorage::loadValueChange(holder, reader, c);
    if (consumed) *consumed = reader.position();
    return error;
}

TEST(ParamsStorageChange, EmptyChanges) {
    CAudioParamValueChange c;
    c.row = 2;
    c.firstElement = 3;
    c.format = fmt(1, 0, 7);
    c.format.isSingleElement = true;
    // The nine header integers are row, first element, element count, truncate, esize, dtype,
    // isSingleGroup, isSingleElement and info serial. With dtype 0 and no elements, nothing
    // follows them.
    const Bytes header = RecordBytes().i32(2).i32(3).i32(0).i32(0).i32(1).i32(0).i32(0).i32(1).i32(7);
    EXPECT_EQ(saved(c), header);
    // Switching to strings (dtype 1) adds an item count of 0 even though there are no elements, so
    // the record grows from nine to ten integers.
    c.format.dtype = 1;
    EXPECT_EQ(saved(c), Bytes(RecordBytes().i32(2).i32(3).i32(0).i32(0).i32(1).i32(1).i32(0).i32(1).i32(7).i32(0)));

    CAudioParamValueChangeHolder holder;
    CAudioParamValueChange back;
    int32_t consumed = 0;
    ASSERT_EQ(errorText(loadBytes(holder, saved(c), back, &consumed)), "");
    // Ten integers of 4 bytes each make 40, so the loader also consumed the trailing item count.
    EXPECT_EQ(consumed, 40);
    EXPECT_EQ(back.elementCount, 0);
    EXPECT_EQ(back.format, c.format);
    // The loaded change points at the holder's own item set, so back.items is only usable while
    // holder lives.
    EXPECT_EQ(back.items, &holder.items);
}

TEST(ParamsStorageChange, NumbersAreElementMajor) {
    const double v[] = {1, 2, 3, 4, 5, 6};
    CAudioParamValueChange c;
    c.row = 1;
    c.firstElement = 0;
    c.elementCount = 2;
    c.truncate = true;
    c.format = fmt(3);
    c.values = v;
    // The header (count 2, truncate 1, esize 3, serial 1) is followed by count × esize = 2 × 3 = 6
    // doubles, element by element: element 0 is 1, 2, 3 and element 1 is 4, 5, 6.
    const Bytes bytes = RecordBytes().i32(1)
                            .i32(0)
                            .i32(2)
                            .i32(1)
                            .i32(3)
                            .i32(0)
                            .i32(0)
                            .i32(0)
                            .i32(1)
                            .f64(1)
                            .f64(2)
                            .f64(3)
                            .f64(4)
                            .f64(5)
                            .f64(6);
    EXPECT_EQ(saved(c), bytes);

    CAudioParamValueChangeHolder holder;
    CAudioParamValueChange back;
    int marker = 0;
    // source is set before loading so that the check below can show the load leaves it untouched.
    back.source = &marker;
    ASSERT_EQ(errorText(loadBytes(holder, bytes, back)), "");
    EXPECT_EQ(back.source, &marker); // the source is not transmitted
    EXPECT_EQ(back.row, 1);
    EXPECT_TRUE(back.truncate);
    EXPECT_EQ(back.format, fmt(3));
    // The decoded numbers live in holder.values, and back.values points into that buffer.
    ASSERT_EQ(back.values, holder.values.data());
    EXPECT_EQ(std::vector<double>(back.values, back.values + 6), std::vector<double>(v, v + 6));
    // Saving the loaded change gives the same bytes, so numbers survive the round trip exactly.
    EXPECT_EQ(saved(back), bytes);
}

TEST(ParamsStorageChange, StringItemsTravelRenumbered) {
    CAudioParamData sender;
    for (int i = 1; i <= 42; ++i)
        sender.addString(i == 17 ? S("seventeen") : i == 42 ? S("forty-two") : S("pad"));
    const double v[] = {17.0, 42.0};
    CAudioParamValueChange c;
    c.row = 0;
    c.firstElement = 1;
    c.elementCount = 2;
    c.format = fmt(1, 1, 3);
    c.values = v;
    c.items = &sender;
    // After the header (dtype 1, serial 3), the two values become record-local indexes 1 and 2 in
    // order of reference. Next comes the item count 2, and for each item its record index, its
    // type 1 and its text.
    const Bytes bytes = RecordBytes().i32(0)
                            .i32(1)
                            .i32(2)
                            .i32(0)
                            .i32(1)
                            .i32(1)
                            .i32(0)
                            .i32(0)
                            .i32(3)
                            .i32(1)
                            .i32(2)
                            .i32(2)
                            .i32(1)
                            .i32(1)
                            .str("seventeen")
                            .i32(2)
                            .i32(1)
                            .str("forty-two");
    EXPECT_EQ(saved(c), bytes);

    // The reader stores them under the next indexes of its holder.
    CAudioParamValueChangeHolder holder;
    // The two items already in the holder take the first indexes, so the loaded items land at 3
    // and 4 and the values are rewritten to point at them.
    holder.items.addString(S("earlier"));
    holder.items.addString(S("earlier"));
    CAudioParamValueChange back;
    ASSERT_EQ(errorText(loadBytes(holder, bytes, back)), "");
    ASSERT_EQ(back.elementCount, 2);
    EXPECT_EQ(back.values[0], 3.0);
    EXPECT_EQ(back.values[1], 4.0);
    EXPECT_EQ(U(back.items->getString(3)), "seventeen");
    EXPECT_EQ(U(back.items->getString(4)), "forty-two");
    // Saving renumbers from 1 again, so the bytes match even though the holder's indexes differ.
    EXPECT_EQ(saved(back), bytes);
}

TEST(ParamsStorageChange, RawItemsAndMissingItems) {
    CAudioParamData sender;
    const int32_t raw = sender.addRaw();
    // Gives the raw item three bytes so the record has a non-empty payload to carry.
    static_cast<CAudioParamDataItemRaw*>(sender.getItem(raw))->value.assign("\x05\x06\x07", 3);
    const double v[] = {double(raw), 99.0}; // 99 names no item: it travels as an empty item
    CAudioParamValueChange c;
    c.elementCount = 2;
    c.format = fmt(1, 2);
    c.values = v;
    c.items = &sender;
    // With dtype 2 each item carries type 2 and a byte length before its bytes. Item 1 is the
    // three-byte raw item; item 2, made for value 99, has length 0.
    const Bytes bytes = RecordBytes().i32(0)
                            .i32(0)
                            .i32(2)
                            .i32(0)
                            .i32(1)
                            .i32(2)
                            .i32(0)
                            .i32(0)
                            .i32(1)
                            .i32(1)
                            .i32(2)
                            .i32(2)
                            .i32(1)
                            .i32(2)
                            .i32(3)
                            .raw("\x05\x06\x07")
                            .i32(2)
                            .i32(2)
                            .i32(0);
    EXPECT_EQ(saved(c), bytes);
    CAudioParamValueChangeHolder holder;
    CAudioParamValueChange back;
    ASSERT_EQ(errorText(loadBytes(holder, bytes, back)), "");
    // Both items are added to the holder, including the empty one made for 99.
    EXPECT_EQ(holder.items.count(), 2);
}

TEST(ParamsStorageChange, FlagsReadAsSetForAnyNonZeroValue) {
    // truncate 5, isSingleGroup -1 and isSingleElement 2 are all non-zero, and row 9999 is the row
    // that isAllRows reports true for.
    const Bytes bytes = RecordBytes().i32(9999).i32(0).i32(1).i32(5).i32(1).i32(0).i32(-1).i32(2).i32(4).f64(0.5);
    CAudioParamValueChangeHolder holder;
    CAudioParamValueChange back;
    ASSERT_EQ(errorText(loadBytes(holder, bytes, back)), "");
    EXPECT_TRUE(back.truncate);
    EXPECT_TRUE(back.format.isSingleGroup);
    EXPECT_TRUE(back.format.isSingleElement);
    EXPECT_TRUE(back.isAllRows());
    // Saving writes each flag as 1, so a record with other non-zero flag values loads fine but
    // does not come back byte for byte.
    EXPECT_EQ(saved(back),
              Bytes(RecordBytes().i32(9999).i32(0).i32(1).i32(1).i32(1).i32(0).i32(1).i32(1).i32(4).f64(0.5)));
}

TEST(ParamsStorageChange, ManyValuesLiveOnTheHeapOfTheHolder) {
    std::vector<double> v(40);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = double(i) / 4;
    CAudioParamValueChange c;
    c.elementCount = 40;
    c.format = fmt(1);
    c.values = v.data();
    CAudioParamValueChangeHolder holder;
    CAudioParamValueChange back;
    // Forty doubles are loaded and compared in full, element by element.
    ASSERT_EQ(errorText(loadBytes(holder, saved(c), back)), "");
    EXPECT_EQ(std::vector<double>(back.values, back.values + 40), v);
    // Reusing the holder for a smaller change.
    c.elementCount = 2;
    // Reusing the holder replaces its values: the count becomes 2 rather than staying at 40.
    ASSERT_EQ(errorText(loadBytes(holder, saved(c), back)), "");
    EXPECT_EQ(holder.values.count(), 2);
}

TEST(ParamsStorageChange, MalformedRecordsAreRefused) {
    // Builds a header with truncate, both single flags set to 0 and serial 1, with no element data
    // after it.
    auto head = [](int32_t row, int32_t first, int32_t count, int32_t esize, int32_t dtype) {
        return RecordBytes().i32(row).i32(first).i32(count).i32(0).i32(esize).i32(dtype).i32(0).i32(0).i32(1);
    };
    // Checked rules: esize must be above 0; dtype must be 0 to 2; strings need esize 1; row, first
    // and count must not be negative; first + count must fit in int32; the data must hold the
    // declared count. With 1<<29 elements of 4 components, the 2^31 numbers overflow int32 and are
    // refused as a range error.
    struct Case {
        const char* what;
        Bytes bytes;
        const char* message;
    } cases[] = {
        {"element size 0", head(0, 0, 0, 0, 0), "Invalid value change format (esize=0, dtype=0)."},
        {"negative element size", head(0, 0, 0, -2, 0), "Invalid value change format (esize=-2, dtype=0)."},
        {"data type 3", head(0, 0, 0, 1, 3), "Invalid value change format (esize=1, dtype=3)."},
        {"negative data type", head(0, 0, 0, 1, -1), "Invalid value change format (esize=1, dtype=-1)."},
        {"strings of two components", head(0, 0, 0, 2, 1), "Invalid value change format (esize=2, dtype=1)."},
        {"negative count", head(0, 0, -1, 1, 0),
         "Invalid value change range (row=0, first element 0, count -1)."},
        {"negative first", head(0, -4, 1, 1, 0),
         "Invalid value change range (row=0, first element -4, count 1)."},
        {"negative row", head(-2, 0, 1, 1, 0),
         "Invalid value change range (row=-2, first element 0, count 1)."},
        {"run past int32", head(0, INT32_MAX, 1, 1, 0),
         "Invalid value change range (row=0, first element 2147483647, count 1)."},
        {"count beyond the data", head(0, 0, 3, 1, 0).f64(1), "Element count 3 exceeds the data left."},
        {"huge count", head(0, 0, INT32_MAX, 1, 0), "Element count 2147483647 exceeds the data left."},
        {"run of numbers past int32", head(0, 0, 1 << 29, 4, 0),
         "Invalid value change range (row=0, first element 0, count 536870912)."},
        {"string count beyond the data", head(0, 0, 2, 1, 1).i32(1).i32(2),
         "Element count 2 exceeds the data left."},
        {"index not in the item set", head(0, 0, 1, 1, 1).i32(2).i32(1).i32(1).i32(1).str("a"),
         "Item index 2 is not part of the record."},
        {"bad item type", head(0, 0, 1, 1, 1).i32(1).i32(1).i32(1).i32(7).i32(0),
         "Unknown data type 7 encountered"},
        {"cut header", RecordBytes().i32(0).i32(0), "Premature end of memory resource"},
    };
    // Each case gets a fresh holder. rfind(message, 0) == 0 means the error text must begin with
    // the expected message, so any details after it may vary.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CAudioParamValueChangeHolder holder;
        CAudioParamValueChange back;
        EXPECT_EQ(errorMessage(loadBytes(holder, c.bytes, back)).rfind(c.message, 0), 0u);
    }
}

TEST(ParamsStorageChange, LoadedChangeAppliesToAStorage) {
    CAudioParamData sender;
    // The values are the sender's indexes of the "L" and "R" strings.
    const double v[] = {double(sender.addString(S("L"))), double(sender.addString(S("R")))};
    CAudioParamValueChange c;
    c.row = CAudioParamValueChange::kAllRows;
    c.elementCount = 2;
    c.truncate = true;
    c.format = fmt(1, 1, 2);
    c.values = v;
    c.items = &sender;
    CAudioParamValueChangeHolder holder;
    CAudioParamValueChange back;
    ASSERT_EQ(errorText(loadBytes(holder, saved(c), back)), "");
    CAudioParamStorage s;
    // An all-rows change sets the storage's format, its default row and its row 0 together.
    s.setValues(back);
    EXPECT_EQ(s.format(), fmt(1, 1, 2));
    // Row 4 does not exist, so element 1 of the default row is read, and its item is "R".
    EXPECT_EQ(U(s.items().getString(CAudioParamStorage::itemIndex(s.elementValue(4, 1)))), "R");
    // Row 0 got both elements of the all-rows change.
    EXPECT_EQ(s.rowLength(0), 2);
}

} // namespace
