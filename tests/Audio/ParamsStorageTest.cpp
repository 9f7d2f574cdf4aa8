// Value storage: changes (ordinary, gap-filled, truncated, all rows), the read rule, initialisation from
// an info, clamping, and the storage record with its renumbered items, two-phase loads and malformed
// records.
#include "Audio/CAudioParamStorage.h"
#include "ParamsRecordsSupport.h"

#include <cmath>
#include <limits>

using namespace qor;
using namespace paramtest;

namespace {

// Builds a change from its parts; items stays null for numeric changes, which need no item set.
CAudioParamValueChange change(int32_t row, int32_t first, int32_t count, bool truncate,
                              const CAudioParamFormat& f, const double* values,
                              const CAudioParamData* items = nullptr) {
    CAudioParamValueChange c;
    c.row = row;
    c.firstElement = first;
    c.elementCount = count;
    c.truncate = truncate;
    c.format = f;
    c.values = values;
    c.items = items;
    return c;
}

// Flattens one row into rowLength elements × esize components; a row without a buffer gives an
// empty vector.
std::vector<double> row(const CAudioParamStorage& s, int32_t r) {
    const double* v = s.rowValues(r);
    const int32_t n = s.rowLength(r) * s.esize();
    return v ? std::vector<double>(v, v + n) : std::vector<double>();
}

// The texts of a string row.
std::vector<std::string> texts(const CAudioParamStorage& s, int32_t r) {
    // Turns each element value into an index with itemIndex and looks it up in the storage's own
    // items. It reads one value per element, so it assumes esize 1.
    std::vector<std::string> out;
    for (int32_t e = 0; e < s.rowLength(r); ++e)
        out.push_back(U(s.items().getString(CAudioParamStorage::itemIndex(s.rowValues(r)[e]))));
    return out;
}

// The default of -1 saves every row; a row number saves only that row, as a one-row record (see
// NumericRecordBytes).
Bytes saved(const CAudioParamStorage& s, int32_t r = -1) {
    return written([&](CMemoryWriteBuffer& out) { return s.save(out, r); });
}

// Loads with no limits, unlike the LoadLimits overload used at the end of the document.
CError* loadBytes(CAudioParamStorage& s, const Bytes& bytes) {
    CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
    return s.load(reader);
}

// A numeric storage (esize 1) with default row {0.5} and rows {1, 2}, {3}.
void fillNumeric(CAudioParamStorage& s) {
    // The all-rows change comes first: it sets format fmt(1) and writes 0.5 as both the default
    // row and row 0. The two truncating changes then replace row 0 and add row 1.
    const double d[] = {0.5};
    s.setValues(change(9999, 0, 1, true, fmt(1), d));
    const double r0[] = {1, 2};
    const double r1[] = {3};
    s.setValues(change(0, 0, 2, true, fmt(1), r0));
    s.setValues(change(1, 0, 1, true, fmt(1), r1));
}

// A string storage: default row {"def"}, row 0 {"a", "b"}, row 1 {"c"}.
void fillStrings(CAudioParamStorage& s) {
    // items is local to this function, yet the rows stay readable afterwards, because the storage
    // keeps items of its own.
    CAudioParamData items;
    const double d[] = {double(items.addString(S("def")))};
    s.setValues(change(9999, 0, 1, true, fmt(1, 1), d, &items));
    const double r0[] = {double(items.addString(S("a"))), double(items.addString(S("b")))};
    const double r1[] = {double(items.addString(S("c")))};
    s.setValues(change(0, 0, 2, true, fmt(1, 1), r0, &items));
    s.setValues(change(1, 0, 1, true, fmt(1, 1), r1, &items));
}

TEST(ParamsStorage, NewStorageReadsZero) {
    CAudioParamStorage s;
    EXPECT_FALSE(s.isFormatSet());
    EXPECT_EQ(s.elementValues(0, 0), nullptr);
    // With no format set, any row and element reads 0.
    EXPECT_EQ(s.elementValue(3, 7), 0.0);
    // An ordinary change before any format is ignored.
    const double v[] = {4};
    // A default-constructed format with an ordinary change creates no rows, because no format has
    // been set yet.
    s.setValues(change(0, 0, 1, false, CAudioParamFormat(), v));
    EXPECT_EQ(s.rowCount(), 0);
}

TEST(ParamsStorage, AllRowsChangeReplacesEverything) {
    CAudioParamStorage s;
    fillNumeric(s);
    const double v[] = {10, 20, 30};
    // The all-rows change with serial 2 drops rows 0 and 1 and the old default row, leaving one
    // row equal to the new values.
    s.setValues(change(9999, 0, 3, true, fmt(1, 0, 2), v));
    EXPECT_TRUE(s.isFormatSet());
    EXPECT_EQ(s.format().infoSerial, 2);
    EXPECT_EQ(s.defaultLength(), 3);
    EXPECT_EQ(s.rowCount(), 1);
    EXPECT_EQ(row(s, 0), (std::vector<double>{10, 20, 30}));
    // Row 5 does not exist, so element 2 of the default row (30) is read.
    EXPECT_EQ(s.elementValue(5, 2), 30.0);
    EXPECT_EQ(s.elementValue(5, 9), 10.0); // beyond the default row: its element 0
    // The old serial's changes are ignored from now on.
    const double w[] = {99};
    // Serial 1 is now older than the storage's serial 2, so this change leaves row 0 alone.
    s.setValues(change(0, 0, 1, false, fmt(1, 0, 1), w));
    EXPECT_EQ(row(s, 0), (std::vector<double>{10, 20, 30}));
}

TEST(ParamsStorage, AllRowsChangeFromAnElementWritesRowZeroFromThere) {
    CAudioParamStorage s;
    const double v[] = {7, 8};
    // Starting at element 2 with two values, the default row becomes just {7, 8}. Row 0 gets its
    // gap elements 0 and 1 from the default row before the run, giving {7, 8, 7, 8}.
    s.setValues(change(9999, 2, 2, true, fmt(1), v));
    EXPECT_EQ(s.defaultLength(), 2);
    EXPECT_EQ(row(s, 0), (std::vector<double>{7, 8, 7, 8}));
}

TEST(ParamsStorage, AllRowsChangeWithNoValuesReadsZero) {
    CAudioParamStorage s;
    // A count of 0 with no values is accepted: the format is set, and there is nothing to read, so
    // elementValue gives 0.
    s.setValues(change(9999, 0, 0, true, fmt(1), nullptr));
    EXPECT_TRUE(s.isFormatSet());
    EXPECT_EQ(s.defaultLength(), 0);
    EXPECT_EQ(s.elementValues(0, 0), nullptr);
    EXPECT_EQ(s.elementValue(4, 1), 0.0);
}

TEST(ParamsStorage, GapBeforeTheRunIsFilledFromTheDefaultRow) {
    CAudioParamStorage s;
    const double d[] = {0.25, 0.75};
    // The default row is set here before any format exists.
    s.setDefaultRow(d, 2, CAudioParamData());
    s.resetFormat(fmt(1)); // drops the default row
    s.setDefaultRow(d, 2, CAudioParamData());
    const double v[] = {9};
    // Writing row 2 at element 4 creates rows 0 and 1 empty. Gap elements 0 to 3 come from the
    // default row where it has them (0.25, 0.75), and from its element 0 beyond its length (0.25,
    // 0.25).
    s.setValues(change(2, 4, 1, false, fmt(1), v));
    EXPECT_EQ(s.rowCount(), 3);
    EXPECT_EQ(s.rowLength(0), 0);
    EXPECT_EQ(s.rowLength(1), 0);
    EXPECT_EQ(row(s, 2), (std::vector<double>{0.25, 0.75, 0.25, 0.25, 9}));
    EXPECT_EQ(s.elementValue(1, 1), 0.75); // empty rows read the default row
}

TEST(ParamsStorage, ElementsOfSeveralComponents) {
    CAudioParamStorage s;
    const double d[] = {1, 2};
    // The default row is a single element of two components.
    s.setValues(change(9999, 0, 1, true, fmt(2), d));
    const double v[] = {5, 6, 7, 8};
    // Row 1 starts at element 1, so element 0 is filled with the default (1, 2), followed by the
    // elements 5, 6 and 7, 8.
    s.setValues(change(1, 1, 2, false, fmt(2), v));
    EXPECT_EQ(row(s, 1), (std::vector<double>{1, 2, 5, 6, 7, 8}));
    // The arguments are row, element and component: element 2, component 1 of row 1 is 8.
    EXPECT_EQ(s.elementValue(1, 2, 1), 8.0);
    EXPECT_EQ(s.elementValue(1, 2, 2), 0.0); // no such component
    // Row 0 was written as {1, 2} by the all-rows change.
    EXPECT_EQ(s.elementValue(0, 0, 1), 2.0);
}

TEST(ParamsStorage, TruncateEndsTheRow) {
    CAudioParamStorage s;
    const double five[] = {1, 2, 3, 4, 5};
    s.setValues(change(9999, 0, 5, true, fmt(1), five));
    const double two[] = {8, 9};
    s.setValues(change(0, 0, 2, true, fmt(1), two));
    EXPECT_EQ(row(s, 0), (std::vector<double>{8, 9}));
    // Without truncate the rest of the row stays.
    s.setValues(change(9999, 0, 5, true, fmt(1), five));
    // Writes 8, 9 at elements 1 and 2 without truncate, so elements 0, 3 and 4 keep 1, 4 and 5.
    s.setValues(change(0, 1, 2, false, fmt(1), two));
    EXPECT_EQ(row(s, 0), (std::vector<double>{1, 8, 9, 4, 5}));
}

TEST(ParamsStorage, TruncatedStringItemsAreReleased) {
    CAudioParamStorage s;
    CAudioParamData items;
    double five[5];
    for (int i = 0; i < 5; ++i)
        five[i] = items.addString(CString::fromInt(i));
    s.setValues(change(9999, 0, 1, true, fmt(1, 1), five, &items));
    // Each place holds its own item: the default's one plus row 0's five make 6, since the
    // truncating change released row 0's earlier single item.
    s.setValues(change(0, 0, 5, true, fmt(1, 1), five, &items));
    EXPECT_EQ(s.items().count(), 6); // default + five
    const double two[] = {five[3], five[4]};
    s.setValues(change(0, 0, 2, true, fmt(1, 1), two, &items));
    EXPECT_EQ(texts(s, 0), (std::vector<std::string>{"3", "4"}));
    // Truncating to two elements releases the three dropped items and the two that were
    // overwritten, leaving the default's item plus two: 3.
    EXPECT_EQ(s.items().count(), 3);
    // Overwriting releases the old items; fresh indexes are taken.
    const int32_t before = s.items().lastIndex();
    // Writes the item of five[0], text "0", over element 1 of row 0.
    s.setValues(change(0, 1, 1, false, fmt(1, 1), five, &items));
    EXPECT_EQ(texts(s, 0), (std::vector<std::string>{"3", "0"}));
    EXPECT_EQ(s.items().count(), 3);
    // The new item takes the index after the last one used, not the index of the item that was
    // just released.
    EXPECT_EQ(CAudioParamStorage::itemIndex(s.rowValues(0)[1]), before + 1);
    // Shrinking the row count releases the dropped rows' items.
    s.setRowCount(0);
    EXPECT_EQ(s.items().count(), 1);
}

TEST(ParamsStorage, StringGapTakesCopiesOfTheDefaultItems) {
    CAudioParamStorage s;
    fillStrings(s);
    CAudioParamData items;
    const double v[] = {double(items.addString(S("x")))};
    // Writing row 3 at element 2 creates row 2 empty, and each of row 3's gap elements 0 and 1
    // gets its own copy of the default item.
    s.setValues(change(3, 2, 1, false, fmt(1, 1), v, &items));
    EXPECT_EQ(texts(s, 3), (std::vector<std::string>{"def", "def", "x"}));
    const double* r3 = s.rowValues(3);
    EXPECT_NE(r3[0], r3[1]); // no two places share an item
    // 1 for the default, 3 for rows 0 and 1, and 3 for row 3.
    EXPECT_EQ(s.items().count(), 1 + 3 + 3);
}

TEST(ParamsStorage, MismatchingAndInvalidChangesAreIgnored) {
    CAudioParamStorage s;
    fillNumeric(s);
    // Reference bytes; every case below must leave the storage saving exactly these.
    const Bytes before = saved(s);
    const double v[] = {42, 43};
    // Serial 0 is older than the storage's serial 1, and single differs from the storage's format
    // only in isSingleGroup.
    CAudioParamFormat serial = fmt(1, 0, 0);
    CAudioParamFormat single = fmt(1);
    single.isSingleGroup = true;
    struct Case {
        const char* what;
        CAudioParamValueChange c;
    } cases[] = {
        {"older serial", change(0, 0, 1, false, serial, v)},
        {"other flag", change(0, 0, 1, false, single, v)},
        {"other esize", change(0, 0, 1, false, fmt(2), v)},
        {"negative row", change(-1, 0, 1, false, fmt(1), v)},
        {"negative first", change(0, -1, 1, false, fmt(1), v)},
        {"negative count", change(0, 0, -1, false, fmt(1), v)},
        {"no values", change(0, 0, 1, false, fmt(1), nullptr)},
        {"run past int32", change(0, INT32_MAX, 2, false, fmt(1), v)},
        {"all rows, esize 0", change(9999, 0, 1, true, fmt(0), v)},
        {"all rows, dtype 3", change(9999, 0, 1, true, fmt(1, 3), v)},
        {"all rows, string esize 2", change(9999, 0, 1, true, fmt(2, 1), v)},
        {"all rows, strings without items", change(9999, 0, 1, true, fmt(1, 1), v, nullptr)},
    };
    // Every case keeps the bytes and the format. A count of 1 with no values is refused, although
    // an all-rows change of count 0 without values is accepted. All-rows changes with a bad
    // format, or strings without an item set, do not replace anything.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s.setValues(c.c);
        EXPECT_EQ(saved(s), before);
        EXPECT_EQ(s.format(), fmt(1));
    }
}

TEST(ParamsStorage, ChangesThatPointIntoTheStorageItself) {
    // Numbers: row 0 written from its own buffer while it grows.
    CAudioParamStorage s;
    fillNumeric(s);
    // The change reads from row 0's own buffer while growing that row from 2 to 4 elements; the
    // result {1, 2, 1, 2} shows the source values were read as they stood before the write.
    s.setValues(change(0, 2, 2, false, fmt(1), s.rowValues(0)));
    EXPECT_EQ(row(s, 0), (std::vector<double>{1, 2, 1, 2}));
    // Strings: an all-rows change made of the storage's own default row and items.
    CAudioParamStorage t;
    fillStrings(t);
    // The all-rows change takes its values and items from the default row and items it is about to
    // replace, and the default still reads "def" afterwards.
    t.setValues(change(9999, 0, 1, true, fmt(1, 1), t.defaultValues(), &t.items()));
    EXPECT_EQ(U(t.items().getString(CAudioParamStorage::itemIndex(t.defaultValues()[0]))), "def");
    EXPECT_EQ(texts(t, 0), (std::vector<std::string>{"def"}));
    // A row element written over with its own item.
    fillStrings(t);
    // Writes element 0 of row 0 with its own value and its own item set, and the texts stay
    // unchanged.
    t.setValues(change(0, 0, 1, false, fmt(1, 1), t.rowValues(0), &t.items()));
    EXPECT_EQ(texts(t, 0), (std::vector<std::string>{"a", "b"}));
}

TEST(ParamsStorage, InitFromInfoTakesFormatDefaultsAndRows) {
    CAudioParamInfo info;
    info.format = fmt(1, 1, 4);
    // Sets up two default rows in the info: row 0 with three elements and row 1 with one.
    info.defaultRows.appendNew()->setCount(3);
    info.defaultRows.appendNew()->setCount(1);
    (*info.defaultRows[0])[0] = info.items.addString(S("L"));
    (*info.defaultRows[0])[1] = info.items.addString(S("R"));
    (*info.defaultRows[0])[2] = info.items.addString(S("IN3"));
    (*info.defaultRows[1])[0] = info.items.addString(S("one"));

    CAudioParamStorage s;
    fillNumeric(s);
    // Replaces the numeric content put in by fillNumeric, format included.
    s.initFromInfo(info);
    EXPECT_EQ(s.format(), fmt(1, 1, 4));
    EXPECT_EQ(s.rowCount(), 2);
    EXPECT_EQ(texts(s, 0), (std::vector<std::string>{"L", "R", "IN3"}));
    EXPECT_EQ(texts(s, 1), (std::vector<std::string>{"one"}));
    // Row 6 does not exist, so the default row, which holds the info's default row 0, gives
    // element 1, "R".
    EXPECT_EQ(U(s.items().getString(CAudioParamStorage::itemIndex(s.elementValue(6, 1)))), "R");

    CAudioParamStorage only;
    // With the arguments 0 and 1, the storage ends up with a single row holding only "L" and "R",
    // while its default row keeps all three elements.
    only.initFromInfo(info, 0, 1);
    EXPECT_EQ(only.rowCount(), 1);
    EXPECT_EQ(texts(only, 0), (std::vector<std::string>{"L", "R"}));
    EXPECT_EQ(only.defaultLength(), 3);
}

TEST(ParamsStorage, ClampingBetweenTheRangeEnds) {
    // Runs once with min below max and once with the two reversed.
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed);
        CAudioParamInfo info;
        info.format = fmt(1);
        info.minValues.append(reversed ? 22050 : 20);
        info.maxValues.append(reversed ? 20 : 22050);
        CAudioParamStorage s;
        const double d[] = {std::numeric_limits<double>::quiet_NaN()};
        s.setValues(change(9999, 0, 1, true, fmt(1), d));
        const double v[] = {10, 30000, 440, std::numeric_limits<double>::quiet_NaN(), -INFINITY};
        s.setValues(change(0, 0, 5, true, fmt(1), v));
        s.clampToInfo(info);
        const double nanTarget = reversed ? 22050 : 20; // NaN becomes the minimum
        // 10 becomes 20, 30000 becomes 22050, 440 is unchanged and -inf becomes 20 in both orders;
        // only NaN follows the value stored as the minimum.
        EXPECT_EQ(row(s, 0), (std::vector<double>{20, 22050, 440, nanTarget, 20}));
        EXPECT_TRUE(std::isnan(s.defaultValues()[0])); // the default row is not clamped
    }
}

TEST(ParamsStorage, NumericRecordBytes) {
    CAudioParamStorage s;
    fillNumeric(s);
    // Version 1, esize 1, dtype 0, a row count of 2, then each row's element count followed by its
    // doubles.
    const Bytes all = RecordBytes().i32(1).i32(1).i32(0).i32(2).i32(2).f64(1).f64(2).i32(1).f64(3);
    EXPECT_EQ(saved(s), all);
    EXPECT_EQ(saved(s, 1), Bytes(RecordBytes().i32(1).i32(1).i32(0).i32(1).i32(1).f64(3)));
    // Row 5 does not exist, so the record holds one row with zero elements.
    EXPECT_EQ(saved(s, 5), Bytes(RecordBytes().i32(1).i32(1).i32(0).i32(1).i32(0))); // no such row: empty

    CAudioParamStorage t;
    // Loading needs a matching format; a storage without one refuses the record (see
    // VersionAndFormatErrors).
    t.resetFormat(fmt(1));
    ASSERT_EQ(errorText(loadBytes(t, all)), "");
    EXPECT_EQ(t.rowCount(), 2);
    EXPECT_EQ(row(t, 0), (std::vector<double>{1, 2}));
    EXPECT_EQ(row(t, 1), (std::vector<double>{3}));
    EXPECT_EQ(saved(t), all);
}

TEST(ParamsStorage, StringRecordRenumbersItemsInOrderOfReference) {
    CAudioParamStorage s;
    CAudioParamData items;
    for (int i = 0; i < 6; ++i)
        items.addString(S("pad"));
    const double d[] = {double(items.addString(S("def")))};
    s.setValues(change(9999, 0, 1, true, fmt(1, 1), d, &items));
    // Burn indexes so that the row items get 7 and 12 here and come back in the other order.
    for (int i = 0; i < 5; ++i)
        s.setDefaultRow(s.defaultValues(), 1, s.items());
    const double r0[] = {double(items.addString(S("twelve")))};
    // Writes element 1 of row 0; element 0 keeps the "def" copy left by the all-rows change.
    s.setValues(change(0, 1, 1, false, fmt(1, 1), r0, &items));
    const double r1[] = {double(items.addString(S("x"))), double(items.addString(S("y")))};
    s.setValues(change(1, 0, 2, true, fmt(1, 1), r1, &items));
    ASSERT_EQ(texts(s, 0), (std::vector<std::string>{"def", "twelve"}));

    // For strings, the item count follows the row count. Items are numbered 1 upwards in the order
    // the rows first refer to them (def, twelve, x, y), whatever their storage indexes. Each row
    // then gives its element count and record indexes. The default row is not part of the record.
    const Bytes expected = RecordBytes().i32(1)
                               .i32(1)
                               .i32(1)
                               .i32(2)
                               // items 1, 2, 3, 4 in order of reference
                               .i32(4)
                               .i32(1)
                               .i32(1)
                               .str("def")
                               .i32(2)
                               .i32(1)
                               .str("twelve")
                               .i32(3)
                               .i32(1)
                               .str("x")
                               .i32(4)
                               .i32(1)
                               .str("y")
                               // rows
                               .i32(2)
                               .i32(1)
                               .i32(2)
                               .i32(2)
                               .i32(3)
                               .i32(4);
    EXPECT_EQ(saved(s), expected);
    // Saving row 1 alone numbers its items from 1 again, so x and y become 1 and 2.
    EXPECT_EQ(saved(s, 1), Bytes(RecordBytes().i32(1)
                                     .i32(1)
                                     .i32(1)
                                     .i32(1)
                                     .i32(2)
                                     .i32(1)
                                     .i32(1)
                                     .str("x")
                                     .i32(2)
                                     .i32(1)
                                     .str("y")
                                     .i32(2)
                                     .i32(1)
                                     .i32(2)));

    // Loading gives the same texts under this storage's own fresh indexes.
    CAudioParamStorage t;
    CAudioParamData tItems;
    const double td[] = {double(tItems.addString(S("tdef")))};
    // t gets a default of its own, "tdef", plus a row 0 of three copies that the load must
    // replace.
    t.setValues(change(9999, 0, 1, true, fmt(1, 1), td, &tItems));
    const double old[] = {td[0], td[0], td[0]};
    t.setValues(change(0, 0, 3, true, fmt(1, 1), old, &tItems));
    // Loading maps record indexes 1 to 4 onto fresh indexes in t's own item set.
    ASSERT_EQ(errorText(loadBytes(t, expected)), "");
    EXPECT_EQ(texts(t, 0), (std::vector<std::string>{"def", "twelve"}));
    EXPECT_EQ(texts(t, 1), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(t.items().count(), 1 + 4); // default item + the loaded ones; the old row items are gone
    EXPECT_EQ(U(t.items().getString(CAudioParamStorage::itemIndex(t.defaultValues()[0]))), "tdef");
    EXPECT_EQ(saved(t), expected);
}

TEST(ParamsStorage, RawRecordRoundTrip) {
    CAudioParamData items;
    const int32_t a = items.addRaw();
    const int32_t b = items.addRaw();
    static_cast<CAudioParamDataItemRaw*>(items.getItem(a))->value.assign("\x01\x02\x03", 3);
    const std::string big(40, 'k');
    static_cast<CAudioParamDataItemRaw*>(items.getItem(b))->value.assign(big.data(), 40);
    CAudioParamStorage s;
    const double d[] = {double(a)};
    // Raw item a becomes the default, and the all-rows change also writes it into row 0.
    s.setValues(change(9999, 0, 1, true, fmt(1, 2), d, &items));
    const double r[] = {double(b)};
    // Element 1 of row 0 becomes b; element 0 keeps its copy of a.
    s.setValues(change(0, 1, 1, false, fmt(1, 2), r, &items));
    // For dtype 2 each item carries type 2, its byte length and its bytes: item 1 is row 0's copy
    // of a (3 bytes) and item 2 is b (40 bytes).
    const Bytes expected = RecordBytes().i32(1)
                               .i32(1)
                               .i32(2)
                               .i32(1)
                               .i32(2)
                               .i32(1)
                               .i32(2)
                               .i32(3)
                               .raw("\x01\x02\x03")
                               .i32(2)
                               .i32(2)
                               .i32(40)
                               .raw(big)
                               .i32(2)
                               .i32(1)
                               .i32(2);
    EXPECT_EQ(saved(s), expected);
    CAudioParamStorage t;
    // The target needs the raw format before it will take the record.
    t.resetFormat(fmt(1, 2));
    ASSERT_EQ(errorText(loadBytes(t, expected)), "");
    EXPECT_EQ(saved(t), expected);
    const CAudioParamDataItem* item = t.items().getItem(CAudioParamStorage::itemIndex(t.rowValues(0)[1]));
    ASSERT_NE(item, nullptr);
    // The loaded item has the same 40-byte length as b.
    EXPECT_EQ(static_cast<const CAudioParamDataItemRaw*>(item)->value.size(), 40);
}

TEST(ParamsStorage, RecordWithNoRowsEmptiesTheRows) {
    CAudioParamStorage s;
    fillStrings(s);
    // The record has zero rows and zero items.
    ASSERT_EQ(errorText(loadBytes(s, RecordBytes().i32(1).i32(1).i32(1).i32(0).i32(0))), "");
    EXPECT_EQ(s.rowCount(), 0);
    // Only the default row's item remains; the rows' items are released.
    EXPECT_EQ(s.items().count(), 1);
    // Row 1 no longer exists, so the default row gives "def".
    EXPECT_EQ(U(s.items().getString(CAudioParamStorage::itemIndex(s.elementValue(1, 0)))), "def");
}

TEST(ParamsStorage, VersionAndFormatErrors) {
    CAudioParamStorage s;
    fillNumeric(s);
    const Bytes before = saved(s);
    // Version 2 is refused, and the storage still saves the bytes it had before.
    EXPECT_EQ(errorMessage(loadBytes(s, RecordBytes().i32(2).i32(1).i32(0).i32(0))), "Unsupported data set version 2.");
    EXPECT_EQ(saved(s), before);
    // The record's esize 3 does not match the storage's esize 1, so it is refused.
    EXPECT_EQ(errorMessage(loadBytes(s, RecordBytes().i32(1).i32(3).i32(0).i32(0))),
              "Unsupported storage format (esize=3, dtype=0; should be: esize=1, dtype=0).");
    EXPECT_EQ(saved(s), before);
    // A storage without a format of its own takes no record.
    CAudioParamStorage none;
    // A storage with no format expects esize 0 and dtype 0, and still refuses a record that
    // declares exactly those.
    EXPECT_EQ(errorMessage(loadBytes(none, RecordBytes().i32(1).i32(0).i32(0).i32(0))),
              "Unsupported storage format (esize=0, dtype=0; should be: esize=0, dtype=0).");
}

// Failed loads leave rows, items and everything else as they were.
TEST(ParamsStorage, FailedLoadsLeaveTheStorageUnchanged) {
    // Count errors are reported from the counts read against the bytes left; for example, in the
    // second numeric case row 1 declares 2 doubles when only 8 bytes remain.
    struct Case {
        const char* what;
        int32_t dtype;
        Bytes bytes;
        const char* message;
    } cases[] = {
        {"numbers: second row cut", 0, RecordBytes().i32(1).i32(1).i32(0).i32(2).i32(1).f64(5).i32(2).f64(6),
         "Count 2 read from stream exceeds the data left (8 bytes)."},
        {"numbers: negative row count", 0, RecordBytes().i32(1).i32(1).i32(0).i32(-1), "Negative count -1"},
        {"numbers: row count beyond the data", 0, RecordBytes().i32(1).i32(1).i32(0).i32(100000).i32(0),
         "Count 100000 read from stream exceeds"},
        {"numbers: negative element count", 0, RecordBytes().i32(1).i32(1).i32(0).i32(1).i32(-3), "Negative count -3"},
        {"numbers: element count beyond the data", 0, RecordBytes().i32(1).i32(1).i32(0).i32(1).i32(3).f64(1).f64(2),
         "Count 3 read from stream exceeds"},
        {"numbers: huge element count", 0, RecordBytes().i32(1).i32(1).i32(0).i32(1).i32(INT32_MAX),
         "Count 2147483647 read from stream exceeds"},
        {"strings: second row cut", 1,
         RecordBytes().i32(1).i32(1).i32(1).i32(2).i32(1).i32(1).i32(1).str("q").i32(1).i32(1).i32(1),
         "Count 1 read from stream exceeds the data left (0 bytes)."},
        {"strings: cut inside an item", 1,
         RecordBytes().i32(1).i32(1).i32(1).i32(1).i32(1).i32(1).i32(1).i32(5).raw("ab"),
         "Premature end of memory resource"},
        {"strings: cut in an index", 1,
         RecordBytes().i32(1).i32(1).i32(1).i32(1).i32(1).i32(1).i32(1).str("q").i32(1).raw(std::string("\x01\x00", 2)),
         "Count 1 read from stream exceeds"},
        {"strings: index not in the record", 1,
         RecordBytes().i32(1).i32(1).i32(1).i32(1).i32(1).i32(1).i32(1).str("q").i32(1).i32(2),
         "Item index 2 is not part of the record."},
        {"strings: bad item type", 1, RecordBytes().i32(1).i32(1).i32(1).i32(1).i32(1).i32(1).i32(9).i32(0),
         "Unknown data type 9 encountered"},
        {"strings: element count beyond the data", 1, RecordBytes().i32(1).i32(1).i32(1).i32(1).i32(0).i32(5).i32(1),
         "Count 5 read from stream exceeds"},
        {"strings: other type", 1, RecordBytes().i32(1).i32(1).i32(2).i32(0).i32(0),
         "Unsupported storage format (esize=1, dtype=2; should be: esize=1, dtype=1)."},
    };
    // Each case uses a fresh storage. Afterwards the saved bytes, item count, last index and row
    // count must all match what they were before the load.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CAudioParamStorage s;
        if (c.dtype == 0)
            fillNumeric(s);
        else
            fillStrings(s);
        const Bytes before = saved(s);
        const int32_t items = s.items().count();
        const int32_t last = s.items().lastIndex();
        const std::string message = errorMessage(loadBytes(s, c.bytes));
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_EQ(saved(s), before);
        EXPECT_EQ(s.items().count(), items);
        // An unchanged last index shows the failed load took no fresh item indexes.
        EXPECT_EQ(s.items().lastIndex(), last);
        EXPECT_EQ(s.rowCount(), 2);
    }
}

TEST(ParamsStorage, AssignMakesAnIndependentCopy) {
    CAudioParamStorage s;
    fillStrings(s);
    CAudioParamStorage t;
    fillNumeric(t);
    // t's numeric content is replaced by s's string content.
    t.assign(s);
    EXPECT_EQ(t.format(), s.format());
    EXPECT_EQ(saved(t), saved(s));
    // The same last index means fresh indexes in both storages continue from the same number.
    EXPECT_EQ(t.items().lastIndex(), s.items().lastIndex());
    // Emptying s leaves t's rows and items intact, so the copy does not share them.
    s.setRowCount(0);
    EXPECT_EQ(texts(t, 0), (std::vector<std::string>{"a", "b"}));
}

TEST(ParamsStorage, ManyDefaultsLiveOnTheHeap) {
    std::vector<double> v(40);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = double(i);
    CAudioParamStorage s;
    // 20 elements of 2 components give 40 values.
    s.setValues(change(9999, 0, 20, true, fmt(2), v.data()));
    EXPECT_EQ(s.defaultLength(), 40);
    EXPECT_EQ(s.defaultElementCount(), 20);
    // Row 3 does not exist, so component 1 of default element 19 is read: v[39] = 39.
    EXPECT_EQ(s.elementValue(3, 19, 1), 39.0);
    // A length of 3 with esize 2 leaves only one whole element.
    s.setDefaultRow(v.data(), 3, CAudioParamData());
    EXPECT_EQ(s.defaultElementCount(), 1);
    // Element 1 is past the single default element, so element 0 is read; its component 1 is v[1]
    // = 1.
    EXPECT_EQ(s.defaultElement(1)[1], 1.0);
}

TEST(ParamsStorage, ItemIndexRounding) {
    struct Case {
        double value;
        int32_t index;
    } cases[] = {{2.5, 3}, {-2.5, -3}, {-0.5, -1}, {2.4999, 2},
                 {7.0, 7}, {3e9, 0},   {-3e9, 0},  {std::numeric_limits<double>::quiet_NaN(), 0}};
    // Values round to the nearest integer, with halves going away from zero (2.5 → 3, -2.5 → -3,
    // -0.5 → -1); values beyond int32 and NaN give 0.
    for (const Case& c : cases)
        EXPECT_EQ(CAudioParamStorage::itemIndex(c.value), c.index) << c.value;
}

} // namespace

// A record from outside is held to limits: the count that breaks one is refused as soon as it has been
// read, so the bytes read (and the work done) stay the same whatever the record declares.
TEST(ParamsStorage, LimitsRefuseARecordAsSoonAsACountBreaksThem) {
    CAudioParamStorage::LoadLimits limits;
    limits.maxRows = 8;
    limits.maxElements = 16;
    // A numeric record of `rows` rows; row `wide` holds `elements` elements, the others one.
    auto record = [](int32_t rows, int32_t wide, int32_t elements) {
        RecordBytes b;
        b.i32(1).i32(1).i32(0).i32(rows);
        for (int32_t r = 0; r < rows; ++r) {
            const int32_t n = r == wide ? elements : 1;
            b.i32(n);
            for (int32_t e = 0; e < n; ++e)
                b.f64(double(e % 50));
        }
        return Bytes(b);
    };
    struct Case {
        const char* what;
        Bytes bytes;
        const char* message; // null: accepted
        // A read of 16 is the four header integers, so the load stops right after the row count.
        // 20 adds row 0's element count. For row 3 it is 16 + 3 × (4 + 8) + 4 = 56.
        int64_t read;        // bytes read when refused
    } cases[] = {
        {"8 rows of 16 elements", record(8, 7, 16), nullptr, 0},
        {"9 rows", record(9, -1, 0), "The record holds 9 rows; at most 8 are allowed.", 16},
        {"1,000 rows", record(1000, -1, 0), "The record holds 1000 rows; at most 8", 16},
        {"10,000 rows", record(10000, -1, 0), "The record holds 10000 rows; at most 8", 16},
        {"100,000 rows", record(100000, -1, 0), "The record holds 100000 rows; at most 8", 16},
        {"17 elements in row 0", record(2, 0, 17), "Row 0 holds 17 elements; at most 16 are allowed.", 20},
        {"1,000 elements in row 0", record(2, 0, 1000), "Row 0 holds 1000 elements; at most 16", 20},
        {"10,000 elements in row 0", record(2, 0, 10000), "Row 0 holds 10000 elements; at most 16", 20},
        {"10,000 elements in row 3", record(5, 3, 10000), "Row 3 holds 10000 elements; at most 16",
         16 + 3 * 12 + 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CAudioParamStorage s;
        fillNumeric(s);
        const Bytes before = saved(s);
        CMemoryReader reader(c.bytes.data(), int32_t(c.bytes.size()));
        CError* error = s.load(reader, limits);
        int64_t position = -1;
        // getPosition returns null on success and fills position with the reader's offset.
        ASSERT_EQ(reader.getPosition(position), nullptr);
        if (!c.message) {
            EXPECT_EQ(errorText(error), "");
            // The accepted record gives 8 rows with 16 elements in row 7, and all its bytes were
            // read.
            EXPECT_EQ(s.rowCount(), 8);
            EXPECT_EQ(s.rowLength(7), 16);
            EXPECT_EQ(position, int64_t(c.bytes.size()));
            continue;
        }
        const std::string message = errorMessage(error);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_EQ(position, c.read) << "refused right after the count that breaks the limit";
        // A refused record leaves the storage saving the same bytes as before.
        EXPECT_EQ(saved(s), before);
    }
    // Without limits the same records load (the limits are the caller's choice).
    CAudioParamStorage s;
    fillNumeric(s);
    // With no limits, 10,000 rows and a 1,000-element row load without error.
    EXPECT_EQ(errorText(loadBytes(s, record(10000, 0, 1000))), "");
    EXPECT_EQ(s.rowCount(), 10000);
    EXPECT_EQ(s.rowLength(0), 1000);
}
