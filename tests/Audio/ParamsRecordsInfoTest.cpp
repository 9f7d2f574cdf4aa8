// The parameter info record: the bytes written and read back, converter lookup, ranges, the default
// values grammar, copies, and malformed or failing records.
#include "Audio/CAudioParamStorage.h"
#include "Audio/Converters/ConverterCreators.h"
#include "ParamsRecordsSupport.h"

#include <cmath>
#include <limits>

using namespace qor;
using namespace paramtest;

namespace {

class ParamsRecordsInfo : public SharedTreeTest {
protected:
    // An info of `esize` components, each named by `path`, with the format set and converters resolved.
    CAudioParamInfo make(int32_t esize, int32_t dtype = 0, const char* path = kRealPath) {
        CAudioParamInfo info;
        info.format.esize = esize;
        info.format.dtype = dtype;
        // One converter name per component, so parseConverterNames sees as many names as esize.
        for (int32_t j = 0; j < esize; ++j)
            info.converterNames.append(S(path));
        // A name that fails to resolve is reported as a test failure, but the info is still
        // returned.
        EXPECT_EQ(errorText(info.parseConverterNames()), "");
        return info;
    }
};

Bytes saved(const CAudioParamInfo& info) {
    // Collects the bytes that save writes into a memory buffer.
    return written([&](CMemoryWriteBuffer& out) { return info.save(out); });
}

CError* loadBytes(CAudioParamInfo& info, const Bytes& bytes, int32_t* consumed = nullptr) {
    // consumed is the reader position after load, recorded on success and on error alike.
    CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
    CError* error = info.load(reader);
    if (consumed) *consumed = reader.position();
    return error;
}

// The rows of an info as numbers.
std::vector<std::vector<double>> rows(const CAudioParamInfo& info) {
    std::vector<std::vector<double>> out;
    for (const CAudioParamDefaultRow* row : info.defaultRows)
        out.emplace_back(row->data(), row->data() + row->count());
    return out;
}

// The rows of a string info as texts.
std::vector<std::vector<std::string>> textRows(const CAudioParamInfo& info) {
    std::vector<std::vector<std::string>> out;
    for (const CAudioParamDefaultRow* row : info.defaultRows) {
        out.emplace_back();
        for (int32_t i = 0; i < row->count(); ++i)
            out.back().push_back(U(info.items.getString(CAudioParamStorage::itemIndex((*row)[i]))));
    }
    return out;
}

// The header of a version-1 record up to the info serial.
RecordBytes header(int32_t esize, int32_t dtype, int32_t serial = 3) {
    // Version 1 comes first, then five flag words with global and discrete set, the visual name,
    // the name, an empty string, esize, dtype, two more words and the serial. NumericRecordBytes
    // checks this against what save writes.
    return RecordBytes()
        .i32(1)
        .i32(1)
        .i32(0)
        .i32(0)
        .i32(1)
        .i32(0)
        .str("Gain")
        .str("gain")
        .str("")
        .i32(esize)
        .i32(dtype)
        .i32(0)
        .i32(1)
        .i32(serial);
}

TEST_F(ParamsRecordsInfo, NotDefinedInfoIsFourZeroBytes) {
    CAudioParamInfo info = make(1);
    info.name = S("kept");
    // An info that is not defined saves as a single zero word, whatever its other fields hold.
    EXPECT_EQ(saved(info), Bytes(RecordBytes().i32(0)));
    int32_t consumed = 0;
    // The zero version word ends the record after 4 bytes. The 77 after it is not read, and the
    // name set before stays.
    ASSERT_EQ(errorText(loadBytes(info, RecordBytes().i32(0).i32(77), &consumed)), "");
    EXPECT_EQ(consumed, 4);
    EXPECT_FALSE(info.defined);
    EXPECT_EQ(U(info.name), "kept");
}

TEST_F(ParamsRecordsInfo, UnsupportedVersion) {
    CAudioParamInfo info;
    info.defined = true;
    // defined is set beforehand to show that a refused version clears it.
    const std::string text = errorText(loadBytes(info, RecordBytes().i32(2)));
    EXPECT_EQ(text.substr(0, text.find('\n')), "Unsupported data set version 2.");
    // The error text carries the source location on a later line.
    EXPECT_NE(text.find("Audio/CAudioParamInfo"), std::string::npos);
    EXPECT_FALSE(info.defined);
}

TEST_F(ParamsRecordsInfo, NumericRecordBytes) {
    CAudioParamInfo info = make(1);
    info.defined = true;
    info.isGlobal = true;
    info.isDiscrete = true;
    info.visualName = S("Gain");
    info.name = S("gain");
    info.format.isSingleElement = true;
    info.format.infoSerial = 3;
    info.minValues.append(0.0);
    info.maxValues.append(1.0);
    info.defaultRows.appendNew()->setCount(1);
    // After the header come, per component, the converter name with its minimum and maximum. Then
    // come the row count 1, that row's value count 1, and the value.
    const Bytes expected = header(1, 0).str(kRealPath).f64(0.0).f64(1.0).i32(1).i32(1).f64(0.0);
    EXPECT_EQ(saved(info), expected);

    CAudioParamInfo back;
    int32_t consumed = 0;
    ASSERT_EQ(errorText(loadBytes(back, expected, &consumed)), "");
    EXPECT_EQ(consumed, int32_t(expected.size()));
    EXPECT_TRUE(back.defined);
    EXPECT_TRUE(back.isGlobal);
    // The header's storable word is 0, so storable comes back false.
    EXPECT_FALSE(back.isStorable);
    EXPECT_TRUE(back.isDiscrete);
    EXPECT_EQ(U(back.visualName), "Gain");
    // The format round-trips, and the converter name resolves to a converter equal to the
    // source's.
    EXPECT_EQ(back.format, info.format);
    ASSERT_EQ(back.converters.count(), 1);
    EXPECT_EQ(back.converters[0], info.converters[0]);
    EXPECT_EQ(back.minValue(0), 0.0);
    EXPECT_EQ(back.maxValue(0), 1.0);
    EXPECT_EQ(rows(back), (std::vector<std::vector<double>>{{0.0}}));
    // Saving the loaded info reproduces the original bytes.
    EXPECT_EQ(saved(back), expected);
}

TEST_F(ParamsRecordsInfo, StringRecordCarriesRenumberedItems) {
    CAudioParamInfo info = make(1, 1);
    info.defined = true;
    info.visualName = S("Gain");
    info.name = S("gain");
    info.isGlobal = true;
    info.isPersistent = true;
    info.format.isSingleElement = true;
    info.format.infoSerial = 3;
    // For a string info the texts are not used; the range comes out as 0 to 8388608, the values
    // written below.
    ASSERT_EQ(errorText(info.convertMinMaxValues(S(""), S(""))), "");
    // Makes items 1 to 7, of which the row names only 3 and 7.
    for (int i = 1; i <= 7; ++i)
        info.items.addString(i == 3 ? S("three") : i == 7 ? S("seven") : S("pad"));
    CAudioParamDefaultRow* row = info.defaultRows.appendNew();
    row->setCount(2);
    (*row)[0] = 7;
    (*row)[1] = 3;
    // The record carries only the items the rows name, renumbered from 1 in order of first use.
    // The row names 7 then 3, so "seven" is item 1, "three" is item 2, and the row reads 1, 2 on
    // loading.
    const Bytes expected = header(1, 1)
                               .str(kRealPath)
                               .f64(0.0)
                               .f64(8388608.0)
                               .i32(1)
                               .i32(2)
                               .i32(1)
                               .i32(1)
                               .str("seven")
                               .i32(2)
                               .i32(1)
                               .str("three")
                               .i32(2)
                               .i32(1)
                               .i32(2);
    // Flags as set above: global 1, storable 0, persistent 1, discrete 0, undo-disabled 0.
    Bytes e = expected;
    // Bytes 12 and 16 are the low bytes of the fourth and fifth header words, the persistent and
    // discrete flags. The header as built has persistent 0 and discrete 1, the reverse of this
    // info.
    e[12] = 1;
    e[16] = 0;
    EXPECT_EQ(saved(info), e);

    CAudioParamInfo back;
    ASSERT_EQ(errorText(loadBytes(back, e)), "");
    // The unnamed "pad" items are not in the record, so only two items come back.
    EXPECT_EQ(back.items.count(), 2);
    EXPECT_EQ(U(back.items.getString(1)), "seven");
    EXPECT_EQ(U(back.items.getString(2)), "three");
    EXPECT_EQ(rows(back), (std::vector<std::vector<double>>{{1.0, 2.0}}));
    EXPECT_TRUE(back.isPersistent);
    EXPECT_EQ(saved(back), e);
}

TEST_F(ParamsRecordsInfo, AnItemNamedTwiceIsCopiedTwice) {
    CAudioParamInfo info = make(1, 1);
    info.defined = true;
    ASSERT_EQ(errorText(info.convertMinMaxValues(S(""), S(""))), "");
    const int32_t only = info.items.addString(S("same"));
    info.defaultRows.appendNew()->setCount(1);
    info.defaultRows.appendNew()->setCount(1);
    (*info.defaultRows[0])[0] = only;
    (*info.defaultRows[1])[0] = only;
    CAudioParamInfo back;
    // Both rows name the same item, yet the record holds it once per use, so the loaded info has
    // two items with equal text.
    ASSERT_EQ(errorText(loadBytes(back, saved(info))), "");
    EXPECT_EQ(back.items.count(), 2);
    EXPECT_EQ(textRows(back), (std::vector<std::vector<std::string>>{{"same"}, {"same"}}));
}

TEST_F(ParamsRecordsInfo, ConverterNamesMustNameConverters) {
    struct Case {
        const char* name;
        bool found;
    } cases[] = {
        {kRealPath, true},
        {kSecondPath, true},
        {"", false},
        {"shared::audio.paramcvt.plain", false},
        {"shared::audio.paramcvt.missing", false},
        {"audio.paramcvt.real", true}, // relative to the shared root
    };
    // The first name always resolves; the second one decides the case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAudioParamInfo info;
        info.converterNames.append(S(kRealPath));
        info.converterNames.append(S(c.name));
        CError* error = info.parseConverterNames();
        if (c.found) {
            EXPECT_EQ(errorText(error), "");
            EXPECT_EQ(info.converters.count(), 2);
        } else {
            EXPECT_EQ(errorMessage(error),
                      std::string("Audio parameter converter '") + c.name + "' not found.");
            // On a failing name only the first converter is kept, so resolving stops at the
            // failure and keeps what came before it.
            EXPECT_EQ(info.converters.count(), 1);
        }
    }
}

TEST_F(ParamsRecordsInfo, MinMaxValues) {
    struct Case {
        int32_t esize;
        int32_t dtype;
        const char* minText;
        const char* maxText;
        const char* message; // empty: success
        std::vector<double> minimum;
        std::vector<double> maximum;
    } cases[] = {
        {1, 0, "0", "1", "", {0}, {1}},
        {1, 0, "0 1", "5", "", {0}, {5}},
        {1, 0, "  -3  ", "3", "", {-3}, {3}},
        {2, 0, "1 2", "3 4", "", {1, 2}, {3, 4}},
        {1, 0, "10", "2", "", {10}, {2}},
        {1, 0, "x", "2", "", {0}, {2}}, // a rejected text takes the converter's fallback
        {1, 0, "0", "0", "Zero default min-max values difference detected in element 0.", {}, {}},
        {2, 0, "1 2", "3 2", "Zero default min-max values difference detected in element 1.", {}, {}},
        {1, 0, "", "1", "Not enough minimum values defined 0 (should be 1).", {}, {}},
        {2, 0, "1", "1 2", "Not enough minimum values defined 1 (should be 2).", {}, {}},
        {2, 0, "1 2", "3", "Not enough maximum values defined 1 (should be 2).", {}, {}},
        {1, 1, "", "", "", {0}, {8388608}},
        {1, 2, "junk", "", "", {0}, {8388608}},
    };
    // Extra values past esize are ignored ("0 1" gives {0}), a minimum above the maximum is
    // accepted, and blanks around a value are allowed. For dtype 1 and 2 the texts are ignored and
    // the range is 0 to 8388608.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.minText) + " / " + c.maxText);
        CAudioParamInfo info = make(c.esize, c.dtype);
        const std::string message = errorMessage(info.convertMinMaxValues(S(c.minText), S(c.maxText)));
        EXPECT_EQ(message, c.message);
        // The ranges are checked only when no error was expected.
        if (!*c.message) {
            EXPECT_EQ(std::vector<double>(info.minValues.begin(), info.minValues.end()), c.minimum);
            EXPECT_EQ(std::vector<double>(info.maxValues.begin(), info.maxValues.end()), c.maximum);
        }
    }
}

TEST_F(ParamsRecordsInfo, NaNDifferencePasses) {
    CAudioParamInfo info = make(1);
    // A NaN minimum draws no zero-difference error, and minValue returns the NaN.
    ASSERT_EQ(errorText(info.convertMinMaxValues(S("nan"), S("1"))), "");
    EXPECT_TRUE(std::isnan(info.minValue(0)));
}

// The default values grammar: rows ';', elements ',', components ' ' (only when esize > 1).
TEST_F(ParamsRecordsInfo, DefValuesGrammar) {
    using Rows = std::vector<std::vector<double>>;
    struct Case {
        int32_t esize;
        const char* text;
        const char* message; // empty: success
        Rows rows;
    } cases[] = {
        {1, "0", "", {{0}}},
        {1, "1,2,0,0", "", {{1, 2, 0, 0}}},
        {1, "1,2,0,0,0,0,0,0", "", {{1, 2, 0, 0, 0, 0, 0, 0}}},
        {1, "0;5", "", {{0}, {5}}},
        {1, "1,2;3;4,5,6", "", {{1, 2}, {3}, {4, 5, 6}}},
        {2, "1 2,3 4", "", {{1, 2, 3, 4}}},
        {2, "1 2", "", {{1, 2}}},
        {2, "1 2;3 4,5 6", "", {{1, 2}, {3, 4, 5, 6}}},
        {3, "1 2 3", "", {{1, 2, 3}}},
        {1, "0,,1", "Default values parsing error.", {}},
        {1, "0;", "Default values parsing error.", {}},
        {1, "", "Default values parsing error.", {}},
        {1, ",1", "Default values parsing error.", {}},
        {1, ";", "Default values parsing error.", {}},
        {1, "1,", "Default values parsing error.", {}},
        {1, "1 2", "Default values parsing error.", {}}, // with esize 1 the blank belongs to the value
        {1, "x", "Default values parsing error.", {}},
        {1, "1,x", "Default values parsing error.", {}},
        {2, "1 2 3", "Default values parsing error.", {}},
        {2, "1  2", "Default values parsing error.", {}},
        {2, "1 2 ", "Default values parsing error.", {}},
        {2, "1,2", "Not enough default elements at pos 1.", {}},
        {2, "1 2,3", "Not enough default elements at pos 5.", {}},
        {2, "1 2;3 4,5;6 7", "Not enough default elements at pos 9.", {}},
        {3, "1 2", "Not enough default elements at pos 3.", {}},
    };
    // An empty element, row or text, or a trailing separator, is an error. With esize 2,
    // components need exactly one blank between them and none around them. The reported pos is the
    // offset where an element ran short: in "1 2,3" the second element ends at 5, the end of the
    // text.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " esize " + std::to_string(c.esize));
        CAudioParamInfo info = make(c.esize);
        // Rows come back flat: with esize 2, "1 2,3 4" is one row of four numbers.
        EXPECT_EQ(errorMessage(info.parseDefValues(S(c.text))), c.message);
        if (!*c.message) {
            EXPECT_EQ(rows(info), c.rows);
        }
    }
}

TEST_F(ParamsRecordsInfo, StringAndRawDefaults) {
    using Texts = std::vector<std::vector<std::string>>;
    struct Case {
        const char* text;
        const char* message;
        Texts rows;
    } cases[] = {
        {"L,R,IN3", "", {{"L", "R", "IN3"}}},      {"Unnamed instance", "", {{"Unnamed instance"}}},
        {"a b,c;d", "", {{"a b", "c"}, {"d"}}},    {"L,,R", "Default values parsing error.", {}},
        {"", "Default values parsing error.", {}},
    };
    // String defaults keep blanks inside a value ("a b"), while an empty element or an empty text
    // is refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CAudioParamInfo info = make(1, 1);
        EXPECT_EQ(errorMessage(info.parseDefValues(S(c.text))), c.message);
        if (!*c.message) {
            EXPECT_EQ(textRows(info), c.rows);
        }
    }
    CAudioParamInfo strings = make(1, 1);
    ASSERT_EQ(errorText(strings.parseDefValues(S("L,R,IN3"))), "");
    // The rows of a string info hold item indexes, here 1, 2 and 3, one per text in order.
    EXPECT_EQ(rows(strings), (std::vector<std::vector<double>>{{1, 2, 3}}));

    CAudioParamInfo raw = make(1, 2);
    // With dtype 2 the texts are not stored, but each element still gets a raw item, so the row
    // reads 1, 2 and item 2 is raw.
    ASSERT_EQ(errorText(raw.parseDefValues(S("ignored,texts"))), "");
    EXPECT_EQ(rows(raw), (std::vector<std::vector<double>>{{1, 2}}));
    ASSERT_NE(raw.items.getItem(2), nullptr);
    EXPECT_EQ(raw.items.getItem(2)->getType(), CAudioParamDataItem::kTypeRaw);
}

TEST_F(ParamsRecordsInfo, SixteenBitTextsSurviveTheRecord) {
    CAudioParamInfo info = make(1, 1);
    info.defined = true;
    ASSERT_EQ(errorText(info.convertMinMaxValues(S(""), S(""))), "");
    ASSERT_EQ(errorText(info.parseDefValues(CString::fromUtf16(u"\u00e9t\u00e9,\u0416"))), "");
    info.visualName = CString::fromUtf16(u"Gr\u00fc\u00dfe \u2211");
    CAudioParamInfo back;
    // Both the visual name and the item texts must come back equal after save and load.
    ASSERT_EQ(errorText(loadBytes(back, saved(info))), "");
    EXPECT_EQ(back.visualName, info.visualName);
    EXPECT_EQ(back.items.getString(2), CString::fromUtf16(u"\u0416"));
    EXPECT_EQ(U(back.items.getString(1)), U(CString::fromUtf16(u"\u00e9t\u00e9")));
}

TEST_F(ParamsRecordsInfo, AssignCopiesEverything) {
    CAudioParamInfo info = make(2);
    info.defined = true;
    info.isUndoDisabled = true;
    info.registryName = S("reg");
    info.format.infoSerial = 9;
    ASSERT_EQ(errorText(info.convertMinMaxValues(S("0 1"), S("2 3"))), "");
    ASSERT_EQ(errorText(info.parseDefValues(S("1 2;3 4,5 6"))), "");
    info.items.addString(S("extra"));

    CAudioParamInfo copy = make(1, 1);
    // copy starts with its own converter, items and rows, which assign must replace.
    copy.parseDefValues(S("gone"));
    copy.assign(info);
    // After assign, copy saves to the same bytes as info.
    EXPECT_EQ(saved(copy), saved(info));
    EXPECT_EQ(copy.converters.count(), 2);
    EXPECT_EQ(copy.converters[1], info.converters[1]);
    // The name and row entries of copy differ from info's, while the converters compare equal.
    EXPECT_NE(copy.converterNames[0], info.converterNames[0]);
    EXPECT_NE(copy.defaultRows[0], info.defaultRows[0]);
    EXPECT_EQ(rows(copy), rows(info));
    // The items come along with their last index. info holds only "extra", at 1, so its numeric
    // defaults added no items.
    EXPECT_EQ(copy.items.lastIndex(), 1);
    EXPECT_EQ(U(copy.registryName), "reg");
    EXPECT_TRUE(copy.isUndoDisabled);
    // The copy constructor gives the same record as assign.
    CAudioParamInfo constructed(info);
    EXPECT_EQ(saved(constructed), saved(info));
}

TEST_F(ParamsRecordsInfo, ClampValue) {
    CAudioParamInfo info = make(1);
    // The minimum 10 lies above the maximum -10, and convertMinMaxValues accepts that.
    ASSERT_EQ(errorText(info.convertMinMaxValues(S("10"), S("-10"))), "");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The value is held between the two bounds whichever is larger: 20 gives 10, -20 gives -10,
    // and 3 lies between and stays.
    EXPECT_EQ(info.clampValue(0, 20), 10);
    EXPECT_EQ(info.clampValue(0, -20), -10);
    EXPECT_EQ(info.clampValue(0, 3), 3);
    EXPECT_EQ(info.clampValue(0, nan), 10); // NaN becomes the minimum
    EXPECT_EQ(info.clampValue(1, nan), 0);  // no such component
    // For a component past esize the value is returned unchanged, and NaN comes back as 0.
    EXPECT_EQ(info.clampValue(1, 77), 77);
}

// A failing load leaves the info not defined, and its other fields as they were.
TEST_F(ParamsRecordsInfo, MalformedRecordsAreRefusedAndLeaveTheInfo) {
    // One component's converter part: name, minimum and maximum.
    const RecordBytes cvt = RecordBytes().str(kRealPath).f64(0).f64(1);
    struct Case {
        const char* what;
        Bytes bytes;
        const char* message;
    } cases[] = {
        {"element size 0", header(0, 0).i32(0), "Invalid parameter format (esize=0, dtype=0)."},
        {"negative element size", header(-1, 0).i32(0), "Invalid parameter format (esize=-1, dtype=0)."},
        {"data type 3", header(1, 3).raw(cvt.bytes).i32(0), "Invalid parameter format (esize=1, dtype=3)."},
        {"strings of two components", header(2, 1).raw(cvt.bytes).raw(cvt.bytes).i32(0),
         "Invalid parameter format (esize=2, dtype=1)."},
        {"huge element size", header(100000000, 0).raw(cvt.bytes).i32(0),
         "Element size 100000000 exceeds the data left."},
        {"unknown converter", header(1, 0).str("shared::nowhere").f64(0).f64(1).i32(0),
         "Audio parameter converter 'shared::nowhere' not found."},
        {"negative row count", header(1, 0).raw(cvt.bytes).i32(-1), "Negative count -1"},
        {"row count beyond the data", header(1, 0).raw(cvt.bytes).i32(1000).i32(0),
         "Count 1000 read from stream exceeds"},
        {"negative value count", header(1, 0).raw(cvt.bytes).i32(1).i32(-1), "Negative count -1"},
        {"value count beyond the data", header(1, 0).raw(cvt.bytes).i32(1).i32(2).f64(0),
         "Count 2 read from stream exceeds"},
        {"index not in the record",
         header(1, 1).raw(cvt.bytes).i32(1).i32(1).i32(1).i32(1).str("a").i32(1).i32(5),
         "Item index 5 is not part of the record."},
        {"bad item type", header(1, 1).raw(cvt.bytes).i32(1).i32(1).i32(1).i32(4).i32(0),
         "Unknown data type 4 encountered"},
        {"cut in the strings", RecordBytes().i32(1).i32(0).i32(0).i32(0).i32(0).i32(0).i32(10).raw("ab"),
         "Premature end of memory resource"},
        {"string too long", RecordBytes().i32(1).i32(0).i32(0).i32(0).i32(0).i32(0).i32(70000),
         "String length 70000 too long"},
    };
    // Each case starts from a defined info with range 2 to 3 and default 2.5, and saves its bytes
    // before the load. The last two cases break off in the visual name, with a length of 10
    // followed by two bytes, or a length of 70000.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CAudioParamInfo info = make(1);
        info.defined = true;
        info.name = S("before");
        ASSERT_EQ(errorText(info.convertMinMaxValues(S("2"), S("3"))), "");
        ASSERT_EQ(errorText(info.parseDefValues(S("2.5"))), "");
        const Bytes before = saved(info);
        const std::string message = errorMessage(loadBytes(info, c.bytes));
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        EXPECT_FALSE(info.defined);
        // A not-defined info saves as one zero word, so defined is set again before comparing the
        // whole record with the one saved before the load.
        info.defined = true;
        EXPECT_EQ(saved(info), before);
    }
}

TEST_F(ParamsRecordsInfo, StorageBuiltFromAParsedInfo) {
    CAudioParamInfo info = make(1, 1);
    info.format.infoSerial = 2;
    ASSERT_EQ(errorText(info.convertMinMaxValues(S(""), S(""))), "");
    ASSERT_EQ(errorText(info.parseDefValues(S("L,R,IN3;Main"))), "");
    CAudioParamStorage storage;
    // The storage is built from the two parsed rows, "L,R,IN3" and "Main".
    storage.initFromInfo(info);
    EXPECT_EQ(storage.rowCount(), 2);
    EXPECT_EQ(U(storage.items().getString(CAudioParamStorage::itemIndex(storage.elementValue(1, 0)))),
              "Main");
    // The test expects row 5, element 2 to read "IN3", though only two rows were parsed.
    EXPECT_EQ(U(storage.items().getString(CAudioParamStorage::itemIndex(storage.elementValue(5, 2)))), "IN3");
}

} // namespace

namespace {

// The description's own converters: ranges of ratio texts, and string defaults through the text
// converter.
class ParamsRecordsInfoConverters : public ::testing::Test {
protected:
    // The registry and shared root are reset first, so nothing left by another test is found. The
    // root becomes shared only after initAsRoot.
    void SetUp() override {
        clearClassRegistry();
        CObject::setSharedRoot(nullptr);
        ASSERT_EQ(buildClassRegistry({coreCreatorTable(), converterCreatorTable()}), nullptr);
        root_ = CObject::create(&baseDescriptor());
        root_->initAsRoot();
        CObject::setSharedRoot(root_);
        // Builds audio.paramcvt with a ratio and a text converter under the root, the path named
        // by "shared::audio.paramcvt.ratio" and ".text".
        CObject* audio = add(root_, "core:object", "audio");
        CObject* cvt = add(audio, "core:object", "paramcvt");
        add(cvt, "audio:cvt-ratio", "ratio");
        add(cvt, "audio:cvt-text", "text");
    }
    void TearDown() override {
        // The tree is destroyed before the shared root pointer is cleared, and the registry is
        // cleared last.
        CObject::destroyObject(root_);
        CObject::setSharedRoot(nullptr);
        clearClassRegistry();
    }
    CObject* add(CObject* parent, const char* tag, const char* name) {
        CObject* child = nullptr;
        // A failed add is reported as a test failure, and the child returned may then be null.
        EXPECT_EQ(errorText(parent->addChild(child, S(tag), S(name), false)), "");
        return child;
    }
    CObject* root_ = nullptr;
};

TEST_F(ParamsRecordsInfoConverters, RatioRangeAndTextDefaults) {
    CAudioParamInfo ratio;
    ratio.format.esize = 1;
    ratio.converterNames.append(S("shared::audio.paramcvt.ratio"));
    ASSERT_EQ(errorText(ratio.parseConverterNames()), "");
    // Ratio texts are accepted as range bounds, and 50:1 and 1:1 give different values.
    EXPECT_EQ(errorText(ratio.convertMinMaxValues(S("50:1"), S("1:1"))), "");
    EXPECT_NE(ratio.minValue(0), ratio.maxValue(0));

    CAudioParamInfo names;
    names.format.esize = 1;
    names.format.dtype = 1;
    names.converterNames.append(S("shared::audio.paramcvt.text"));
    ASSERT_EQ(errorText(names.parseConverterNames()), "");
    ASSERT_EQ(errorText(names.convertMinMaxValues(S(""), S(""))), "");
    // Through the text converter, the comma-separated defaults become three string items in order.
    ASSERT_EQ(errorText(names.parseDefValues(S("L,R,IN3"))), "");
    EXPECT_EQ(textRows(names), (std::vector<std::vector<std::string>>{{"L", "R", "IN3"}}));
}

} // namespace
