// CAttrValue and CAttrMap: classification of assigned text, the converter table, cached conversions,
// the place bits that assignments keep, number rules (rounding, range, four decimals, real text) and
// the attribute map's order and deep copy.
#include "Core/CAttrValue.h"
#include "Core/CString.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using qor::CAttrMap;
using qor::CAttrValue;
using qor::CError;
using qor::CObject;
using qor::CString;

namespace {

// Both place bits together. The tests OR these into a value's flags to check that assignments keep
// them and that copies drop them.
constexpr uint32_t kPlace = CAttrValue::kIsQueued | CAttrValue::kHandlerKnown;
// NaN and the infinities are the reals with no int32 or four-decimal form; the rounding and text
// tests below use them.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Matches the handler thunk signature and is never called. Its address only serves as a value that
// can be compared after assignments and copies.
CError* dummyThunk(CObject*, CAttrValue*) {
    return nullptr;
}

// Turns a CString into std::string, so gtest can compare it with literals and print it in failure
// messages.
std::string utf8(const CString& s) {
    return s.toUtf8();
}

// A string value holding exactly this text, unclassified (as an object stores a string value it
// copies unchanged, whatever the text reads as).
void makeRawString(CAttrValue& v, const CString& text) {
    // The value owns its text object, so any earlier one is freed before the new copy replaces it.
    delete v.text;
    v.text = new CString(text);
    v.type = CAttrValue::kTypeString;
    // Only the place bits survive. Every cached content bit is dropped, so each later read has to
    // run the string converters on this exact text.
    v.flags = (v.flags & kPlace) | CAttrValue::kHasText;
}

// ---------------------------------------------------------------------------------------------
// Classification

struct ClassifyCase {
    const char* text;
    // The type that classification is expected to produce.
    int32_t type;
    int32_t number; // the int, or the bool as 0/1
};

// Each text is assigned once as 8-bit and once widened to 16-bit, and the two must classify alike.
// The same text then goes through setText, which must give the same type and flags.
TEST(ObjectAttrValue, ClassifiesAssignedText) {
    using V = CAttrValue;
    // Ints accept decimal digits, 0x or 0X, # and $ hex prefixes, and an optional leading minus.
    // They wrap modulo 2^32: 2147483648 is 2^31 and becomes INT32_MIN, and 4294967296 is 2^32 and
    // becomes 0. Only the lowercase words true and false become bools, and empty text becomes
    // none. Any sign other than minus, any space, decimal point, exponent or stray character
    // leaves a string.
    const ClassifyCase cases[] = {
        {"0", V::kTypeInt, 0},
        {"-0", V::kTypeInt, 0},
        {"12", V::kTypeInt, 12},
        {"-1", V::kTypeInt, -1},
        {"1000", V::kTypeInt, 1000},
        {"007", V::kTypeInt, 7},
        {"0x1F", V::kTypeInt, 31},
        {"0X1f", V::kTypeInt, 31},
        {"#ff0000", V::kTypeInt, 16711680},
        {"#ff", V::kTypeInt, 255},
        {"$ff", V::kTypeInt, 255},
        {"-#10", V::kTypeInt, -16},
        {"2147483648", V::kTypeInt, INT32_MIN},
        {"4294967296", V::kTypeInt, 0},
        {"true", V::kTypeBool, 1},
        {"false", V::kTypeBool, 0},
        {"", V::kTypeNone, 0},
        {"$", V::kTypeString, 0},
        {"#", V::kTypeString, 0},
        {"0x", V::kTypeString, 0},
        {"-", V::kTypeString, 0},
        {"+1", V::kTypeString, 0},
        {" 1", V::kTypeString, 0},
        {"1 ", V::kTypeString, 0},
        {"0.05", V::kTypeString, 0},
        {"-1.0", V::kTypeString, 0},
        {"12.0", V::kTypeString, 0},
        {"1e3", V::kTypeString, 0},
        {"12a", V::kTypeString, 0},
        {"0x1G", V::kTypeString, 0},
        {"True", V::kTypeString, 0},
        {"FALSE", V::kTypeString, 0},
        {"truex", V::kTypeString, 0},
        {"abc", V::kTypeString, 0},
    };
    for (const ClassifyCase& c : cases) {
        for (int wide = 0; wide < 2; ++wide) {
            SCOPED_TRACE(std::string("text \"") + c.text + (wide ? "\" (16-bit)" : "\" (8-bit)"));
            CString text(c.text);
            // Moves the same characters into 16-bit storage, so both widths go through
            // classification.
            if (wide) text.widen();
            CAttrValue v;
            v.setString(text);
            // ASSERT, because the switch below reads only the fields of the expected type.
            ASSERT_EQ(v.type, c.type);
            switch (c.type) {
            case V::kTypeInt:
                // A classified int keeps exactly its int bit. The text it came from is not kept as
                // a cached form.
                EXPECT_EQ(v.flags, V::kHasInt);
                EXPECT_EQ(v.intValue, c.number);
                EXPECT_EQ(v.text, nullptr);
                break;
            case V::kTypeBool:
                EXPECT_EQ(v.flags, V::kHasBool);
                EXPECT_EQ(v.boolValue, c.number);
                EXPECT_EQ(v.text, nullptr);
                break;
            case V::kTypeNone:
                // None has no content bits at all.
                EXPECT_EQ(v.flags, 0u);
                break;
            default:
                EXPECT_EQ(v.flags, V::kHasText);
                ASSERT_NE(v.text, nullptr);
                EXPECT_EQ(*v.text, text);
                EXPECT_EQ(v.text->isWide(), wide != 0) << "the stored text keeps the given width";
                break;
            }
            // setText is the same classification over 8-bit text.
            CAttrValue t;
            t.setText(c.text);
            EXPECT_EQ(t.type, c.type);
            // Compares with v's flags rather than the expected constant, so the 8-bit path must
            // match whatever the wide path produced.
            EXPECT_EQ(t.flags, v.flags);
        }
    }
}

// A null pointer reads like empty text. It classifies as none and discards the string that was
// there.
TEST(ObjectAttrValue, SetTextNullIsEmpty) {
    CAttrValue v;
    v.setText("abc");
    v.setText(nullptr);
    EXPECT_EQ(v.type, CAttrValue::kTypeNone);
    EXPECT_EQ(v.flags, 0u);
}

// Classification uses the text's full length, not the first NUL. So "1\0" "2" is not read as 1 or
// 12, and "true\0x" is not read as true. Every converter then fails and returns the given default.
TEST(ObjectAttrValue, TextWithInnerNulIsNeitherNumberNorWord) {
    const char16_t twelve[] = {u'1', 0, u'2'};
    const char16_t truth[] = {u't', u'r', u'u', u'e', 0, u'x'};
    // Explicit lengths of 3 and 6 place the NUL inside the text rather than at its end.
    for (const CString& text : {CString::fromUtf16(twelve, 3), CString::fromUtf16(truth, 6)}) {
        CAttrValue v;
        v.setString(text);
        EXPECT_EQ(v.type, CAttrValue::kTypeString);
        EXPECT_EQ(v.getString().length(), text.length()) << "nothing after the NUL is lost";
        // Defaults chosen so that no real conversion could produce them by accident.
        EXPECT_EQ(v.getInt(-7), -7);
        EXPECT_EQ(v.getReal(-7.5), -7.5);
        EXPECT_TRUE(v.getBool(true));
        EXPECT_FALSE(v.getBool(false));
    }
}

// A value may be assigned its own text form: the copy is made before the old text goes.
TEST(ObjectAttrValue, SetStringFromOwnText) {
    CAttrValue v;
    v.setText("hello world, this text does not fit inline at all");
    // getString returns a reference into the value itself. setString must copy it before the old
    // text is freed, or it would read freed memory.
    v.setString(v.getString());
    EXPECT_EQ(v.type, CAttrValue::kTypeString);
    EXPECT_EQ(utf8(v.getString()), "hello world, this text does not fit inline at all");

    v.setInt(42);
    v.setString(v.getString()); // the cached "42" classifies back to the int
    EXPECT_EQ(v.type, CAttrValue::kTypeInt);
    EXPECT_EQ(v.intValue, 42);
    // Once the text classifies as an int it is not stored, so the text pointer is null.
    EXPECT_EQ(v.text, nullptr);
}

// ---------------------------------------------------------------------------------------------
// The converter table

TEST(ObjectAttrValue, ConverterTableEntries) {
    using V = CAttrValue;
    // Shorthand for the shared converter that always fails.
    const V::Converter F = V::convertFails;
    // Rows are the source type and columns the target type, in the order of the type constants.
    // The diagonal is always convertFails. Real cannot become bool, column 4 is reached by no
    // source, and row 4 converts to nothing. None converts to every readable type.
    const V::Converter expected[6][6] = {
        {F, F, V::boolToInt, V::boolToString, F, F},
        {F, F, V::realToInt, V::realToString, F, F},
        {V::intToBool, V::intToReal, F, V::intToString, F, F},
        {V::stringToBool, V::stringToReal, V::stringToInt, F, F, F},
        {F, F, F, F, F, F},
        {V::noneToBool, V::noneToReal, V::noneToInt, V::noneToString, F, F},
    };
    for (int row = 0; row < V::kTypeCount; ++row)
        for (int column = 0; column < V::kTypeCount; ++column)
            EXPECT_EQ(V::converters[row][column], expected[row][column]) << row << "," << column;
}

// Ways of filling a value. Together they cover every type, plus strings that convert differently:
// a real with a point, one with a comma, and a plain word.
enum class Source {
    BoolTrue,
    BoolFalse,
    Real,
    RealNeg,
    Int,
    IntZero,
    String,
    StringComma,
    Word,
    Pointer,
    None
};

// Only its address matters. The value stored behind it is never read.
int pointee = 0;

// None does nothing, so a freshly constructed value stays of type none. The two number-like
// strings stay strings, because decimals never classify.
void setSource(CAttrValue& v, Source s) {
    switch (s) {
    case Source::BoolTrue:
        v.setText("true");
        break;
    case Source::BoolFalse:
        v.setText("false");
        break;
    case Source::Real:
        v.setReal(2.5);
        break;
    case Source::RealNeg:
        v.setReal(-2.5);
        break;
    case Source::Int:
        v.setInt(-12);
        break;
    case Source::IntZero:
        v.setInt(0);
        break;
    case Source::String:
        v.setText("0.05");
        break;
    case Source::StringComma:
        v.setText("0,05");
        break;
    case Source::Word:
        v.setText("abc");
        break;
    case Source::Pointer:
        v.setPointer(&pointee);
        break;
    case Source::None:
        break;
    }
}

// Expected reads; "fails" means the reader gives its default and caches nothing.
struct TableRow {
    const char* name;
    Source source;
    // Each Ok flag says whether that reader succeeds. The value beside it is what a successful
    // read returns.
    bool boolOk;
    bool boolValue;
    bool intOk;
    int32_t intValue;
    bool realOk;
    double realValue;
    const char* text; // null: no text form
};

TEST(ObjectAttrValue, ReadsEverySourceInEveryType) {
    const TableRow rows[] = {
        {"bool true", Source::BoolTrue, true, true, true, 1, false, 0, "true"},
        {"bool false", Source::BoolFalse, true, false, true, 0, false, 0, "false"},
        {"real 2.5", Source::Real, false, false, true, 3, true, 2.5, "2.5000"},
        {"real -2.5", Source::RealNeg, false, false, true, -3, true, -2.5, "-2.5000"},
        {"int -12", Source::Int, true, true, true, -12, true, -12.0, "-12"},
        {"int 0", Source::IntZero, true, false, true, 0, true, 0.0, "0"},
        {"string 0.05", Source::String, false, false, false, 0, true, 0.05, "0.05"},
        {"string 0,05", Source::StringComma, false, false, false, 0, true, 0.05, "0,05"},
        {"string abc", Source::Word, false, false, false, 0, false, 0, "abc"},
        {"pointer", Source::Pointer, false, false, false, 0, false, 0, nullptr},
        {"none", Source::None, true, false, true, 0, true, 0.0, ""},
    };
    for (const TableRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Each form is read twice with different defaults: a success gives the same converted value
        // both times, a failure gives each default.
        CAttrValue v;
        setSource(v, row.source);
        // Two different defaults show success from failure: a failed read returns whichever
        // default it is given.
        const bool b1 = v.getBool(false), b2 = v.getBool(true);
        if (row.boolOk) {
            EXPECT_EQ(b1, row.boolValue);
            EXPECT_EQ(b2, row.boolValue);
            // A successful read also caches its result, which shows as the matching content bit.
            EXPECT_TRUE(v.flags & CAttrValue::kHasBool);
        } else {
            EXPECT_FALSE(b1);
            EXPECT_TRUE(b2);
            EXPECT_FALSE(v.flags & CAttrValue::kHasBool);
        }

        const int32_t i1 = v.getInt(111), i2 = v.getInt(222);
        if (row.intOk) {
            EXPECT_EQ(i1, row.intValue);
            EXPECT_EQ(i2, row.intValue);
            EXPECT_TRUE(v.flags & CAttrValue::kHasInt);
        } else {
            EXPECT_EQ(i1, 111);
            EXPECT_EQ(i2, 222);
            EXPECT_FALSE(v.flags & CAttrValue::kHasInt);
        }

        const double r1 = v.getReal(111.5), r2 = v.getReal(222.5);
        if (row.realOk) {
            EXPECT_EQ(r1, row.realValue);
            EXPECT_EQ(r2, row.realValue);
            EXPECT_TRUE(v.flags & CAttrValue::kHasReal);
        } else {
            EXPECT_EQ(r1, 111.5);
            EXPECT_EQ(r2, 222.5);
            EXPECT_FALSE(v.flags & CAttrValue::kHasReal);
        }

        // Kept as references, so comparing their addresses shows whether the same cached object is
        // returned.
        const CString& s1 = v.getString();
        const CString& s2 = v.getString();
        if (row.text) {
            EXPECT_EQ(utf8(s1), row.text);
            EXPECT_EQ(&s1, &s2) << "the text form is cached in the value";
            EXPECT_EQ(&s1, v.text);
            EXPECT_TRUE(v.flags & CAttrValue::kHasText);
        } else {
            // Without a text form, getString returns the shared empty string. It neither allocates
            // nor sets kHasText.
            EXPECT_EQ(&s1, &CString::empty());
            EXPECT_EQ(&s2, &CString::empty());
            EXPECT_FALSE(v.flags & CAttrValue::kHasText);
            EXPECT_EQ(v.text, nullptr);
        }

        // Two distinct default pointers, so a failed getPointer can be seen to return whichever
        // one it is given.
        int a = 0, b = 0;
        if (row.source == Source::Pointer) {
            EXPECT_EQ(v.getPointer(&a), &pointee);
        } else {
            EXPECT_EQ(v.getPointer(&a), &a);
            EXPECT_EQ(v.getPointer(&b), &b);
            EXPECT_FALSE(v.flags & CAttrValue::kHasPointer);
        }
        // Reading never changes the type.
        CAttrValue fresh;
        setSource(fresh, row.source);
        EXPECT_EQ(v.type, fresh.type);
    }
}

// Strings that reach the converters unclassified (stored as string values by an object).
TEST(ObjectAttrValue, RawStringToBoolAndInt) {
    struct Case {
        const char* text;
        bool boolOk;
        bool boolValue;
        bool intOk;
        int32_t intValue;
    };
    const Case cases[] = {
        {"0", true, false, true, 0},      {"1", true, true, true, 1},       {"false", true, false, false, 0},
        {"true", true, true, false, 0},   {"TRUE", false, false, false, 0}, {"False", false, false, false, 0},
        {"2", false, false, true, 2},     {"-1", false, false, true, -1},   {" 1", false, false, false, 0},
        {"1 ", false, false, false, 0},   {"yes", false, false, false, 0},  {"0x1F", false, false, true, 31},
        {"#ff", false, false, true, 255}, {"1.5", false, false, false, 0},  {"", false, false, false, 0},
        {"007", false, false, true, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("raw \"") + c.text + "\"");
        CAttrValue v;
        makeRawString(v, CString(c.text));
        const bool b1 = v.getBool(false), b2 = v.getBool(true);
        if (c.boolOk) {
            EXPECT_EQ(b1, c.boolValue);
            EXPECT_EQ(b2, c.boolValue);
        } else {
            EXPECT_FALSE(b1);
            EXPECT_TRUE(b2);
        }
        const int32_t i1 = v.getInt(111), i2 = v.getInt(222);
        if (c.intOk) {
            EXPECT_EQ(i1, c.intValue);
            EXPECT_EQ(i2, c.intValue);
        } else {
            EXPECT_EQ(i1, 111);
            EXPECT_EQ(i2, 222);
        }
        // Reading never reclassifies a string. The type and the exact text both stay as stored.
        EXPECT_EQ(v.type, CAttrValue::kTypeString);
        EXPECT_EQ(utf8(v.getString()), c.text);
    }
}

// ---------------------------------------------------------------------------------------------
// Caching and assignment

TEST(ObjectAttrValue, SuccessfulConversionRunsOncePerAssignment) {
    CAttrValue v;
    v.setReal(2.5);
    // 2.5 rounds to 3 and sets kHasInt.
    EXPECT_EQ(v.getInt(0), 3);
    // Changing the stored real behind the value's back shows whether the next read converts again.
    v.realValue = 7.9;
    EXPECT_EQ(v.getInt(0), 3) << "cached int";
    // The text was not cached yet, so this first getString converts the changed real 7.9 and gives
    // "7.9000".
    const CString* cachedText = &v.getString();
    EXPECT_EQ(utf8(*cachedText), "7.9000");
    v.realValue = 1.0;
    EXPECT_EQ(&v.getString(), cachedText);
    EXPECT_EQ(utf8(v.getString()), "7.9000") << "cached text";

    // The next assignment drops every cached form.
    v.setReal(-0.25);
    // setReal leaves only kHasReal, so neither the int 3 nor the text "7.9000" can be returned any
    // more.
    EXPECT_EQ(v.flags, CAttrValue::kHasReal);
    // -0.25 rounds to 0, and its text keeps the minus sign with four decimals.
    EXPECT_EQ(v.getInt(0), 0);
    EXPECT_EQ(utf8(v.getString()), "-0.2500");
}

TEST(ObjectAttrValue, FailedConversionRunsAgainAndCachesNothing) {
    CAttrValue v;
    v.setText("1.2.3");
    // "1.2.3" has two decimal points, so the real grammar rejects it and the default comes back.
    EXPECT_EQ(v.getReal(4.5), 4.5);
    EXPECT_EQ(v.realValue, 0.0) << "a failed text-to-real conversion writes 0.0";
    EXPECT_EQ(v.flags, CAttrValue::kHasText);
    // Put a readable text in place: the next read converts again and now succeeds.
    v.text->assignText("1.25");
    EXPECT_EQ(v.getReal(4.5), 1.25);
    // The retry succeeds and is now cached next to the text.
    EXPECT_EQ(v.flags, CAttrValue::kHasText | CAttrValue::kHasReal);
}

// A lone minus classifies as a string, but the real grammar reads it as 0.0, a sign with no
// digits, and caches that. The int and bool converters reject it and return their defaults.
TEST(ObjectAttrValue, LoneMinusIsACachedZero) {
    CAttrValue v;
    v.setText("-");
    ASSERT_EQ(v.type, CAttrValue::kTypeString);
    EXPECT_EQ(v.getReal(9.0), 0.0);
    EXPECT_TRUE(v.flags & CAttrValue::kHasReal);
    EXPECT_EQ(v.getInt(9), 9);
    EXPECT_EQ(v.getBool(true), true);
}

// Each read of none succeeds with a zero form and caches it. All four content bits end up set,
// while the type stays none.
TEST(ObjectAttrValue, NoneReadsAreCached) {
    CAttrValue v;
    EXPECT_FALSE(v.getBool(true));
    EXPECT_EQ(v.getInt(5), 0);
    EXPECT_EQ(v.getReal(5.0), 0.0);
    const CString& s = v.getString();
    EXPECT_TRUE(s.isEmpty());
    EXPECT_NE(&s, &CString::empty()) << "none's empty text is a cached form of the value";
    EXPECT_EQ(v.flags,
              CAttrValue::kHasBool | CAttrValue::kHasReal | CAttrValue::kHasInt | CAttrValue::kHasText);
    EXPECT_EQ(v.type, CAttrValue::kTypeNone);
}

TEST(ObjectAttrValue, NewTextFormAfterAnyAssignment) {
    CAttrValue v;
    v.setText("abc");
    ASSERT_EQ(utf8(v.getString()), "abc");
    v.setInt(5);
    // setInt cleared kHasText, so the old "abc" is not reused. The int 5 is converted afresh.
    EXPECT_EQ(utf8(v.getString()), "5");

    // assign of a non-string leaves the old text object in place but not valid.
    CAttrValue source;
    source.setReal(1.5);
    ASSERT_EQ(utf8(source.getString()), "1.5000");
    v.assign(source);
    EXPECT_FALSE(v.flags & CAttrValue::kHasText) << "a cached text form is not copied";
    // The real from source is converted again on this first read, because the cached text was not
    // copied over.
    EXPECT_EQ(utf8(v.getString()), "1.5000");
    source.setPointer(&pointee);
    v.assign(source);
    // With a pointer assigned there is no text form. getString returns the shared empty string,
    // although a text object may still be held.
    EXPECT_EQ(&v.getString(), &CString::empty());
}

// Every assignment keeps the two place bits and both links, and clears the content bits it does not
// set itself.
TEST(ObjectAttrValue, AssignmentsKeepQueueAndHandler) {
    CAttrValue stringSource, realSource, noneSource;
    stringSource.setText("some text");
    // "some text" fails as a real, so stringSource caches nothing beyond its text. That is why
    // assigning it below gives only kHasText.
    ASSERT_EQ(stringSource.getReal(3.0), 3.0);
    realSource.setReal(2.5);
    // realSource caches both an int and a text. The steps below show that assign copies the int
    // but not the text.
    ASSERT_EQ(realSource.getInt(0), 3);
    ASSERT_EQ(utf8(realSource.getString()), "2.5000");

    struct Step {
        const char* name;
        // Gets the target and the three sources as parameters, so each lambda captures nothing and
        // converts to a plain function pointer.
        void (*apply)(CAttrValue&, CAttrValue&, CAttrValue&, CAttrValue&);
        int32_t type;
        // The content bits expected after the step, with no place bits included.
        uint32_t content;
    };
    using V = CAttrValue;
    const Step steps[] = {
        {"setString int", [](V& v, V&, V&, V&) { v.setString(CString("12")); }, V::kTypeInt, V::kHasInt},
        {"setString none", [](V& v, V&, V&, V&) { v.setString(CString("")); }, V::kTypeNone, 0},
        {"setText bool", [](V& v, V&, V&, V&) { v.setText("true"); }, V::kTypeBool, V::kHasBool},
        {"setText string", [](V& v, V&, V&, V&) { v.setText("x y"); }, V::kTypeString, V::kHasText},
        {"setInt", [](V& v, V&, V&, V&) { v.setInt(9); }, V::kTypeInt, V::kHasInt},
        {"setReal", [](V& v, V&, V&, V&) { v.setReal(9.5); }, V::kTypeReal, V::kHasReal},
        {"setPointer", [](V& v, V&, V&, V&) { v.setPointer(&v); }, V::kTypePointer, V::kHasPointer},
        {"assign string", [](V& v, V& s, V&, V&) { v.assign(s); }, V::kTypeString, V::kHasText},
        {"assign real", [](V& v, V&, V& r, V&) { v.assign(r); }, V::kTypeReal, V::kHasReal | V::kHasInt},
        {"assign none", [](V& v, V&, V&, V& n) { v.assign(n); }, V::kTypeNone, 0},
        {"operator=", [](V& v, V&, V& r, V&) { v = r; }, V::kTypeReal, V::kHasReal | V::kHasInt},
    };
    CAttrValue other;
    // Each of the four combinations of the two place bits, run against every step.
    for (uint32_t place : {0u, V::kIsQueued, V::kHandlerKnown, kPlace}) {
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(step.name) + " with place bits " + std::to_string(place));
            CAttrValue v;
            // Start from a value with every content bit set as a cache.
            v.setText("abc");
            (void)v.getReal(0);
            v.flags |= place;
            // Both links are set to known values, so the check can see them survive every step.
            v.nextDeferred = &other;
            v.handlerThunk = dummyThunk;
            step.apply(v, stringSource, realSource, noneSource);
            EXPECT_EQ(v.type, step.type);
            // Flags must be exactly the place bits plus the step's content. Any stale cache bit
            // from before the step would fail this.
            EXPECT_EQ(v.flags, place | step.content);
            EXPECT_EQ(v.nextDeferred, &other);
            EXPECT_EQ(v.handlerThunk, dummyThunk);
        }
    }
}

TEST(ObjectAttrValue, AssignCopiesContentAndCachedForms) {
    CAttrValue source;
    source.setText("0.5");
    ASSERT_EQ(source.getReal(0), 0.5);
    source.flags |= kPlace;
    // The source links to itself, so copying the link across would be visible.
    source.nextDeferred = &source;
    source.handlerThunk = dummyThunk;

    CAttrValue v;
    v.assign(source);
    EXPECT_EQ(v.type, CAttrValue::kTypeString);
    // The cached real travels with the string. The place bits do not.
    EXPECT_EQ(v.flags, CAttrValue::kHasText | CAttrValue::kHasReal) << "place bits are not copied";
    EXPECT_EQ(v.nextDeferred, nullptr);
    EXPECT_EQ(v.handlerThunk, nullptr);
    ASSERT_NE(v.text, nullptr);
    // The target owns a separate text object, so freeing one value never frees the other's text.
    EXPECT_NE(v.text, source.text) << "the text is a copy";
    EXPECT_EQ(utf8(*v.text), "0.5");
    EXPECT_EQ(v.realValue, 0.5);

    // Self-assignment changes nothing.
    v.assign(v);
    EXPECT_EQ(utf8(v.getString()), "0.5");

    // Wide string values stay wide.
    CString wide("wide text");
    wide.widen();
    // The string is already wide, so assign must copy it without narrowing it.
    source.setString(wide);
    v.assign(source);
    EXPECT_TRUE(v.getString().isWide());
    EXPECT_EQ(v.getString(), wide);
}

TEST(ObjectAttrValue, CopyConstructionIsOnNoList) {
    CAttrValue source;
    source.setInt(7);
    ASSERT_EQ(utf8(source.getString()), "7");
    ASSERT_EQ(source.getReal(0), 7.0);
    source.flags |= kPlace;
    source.nextDeferred = &source;
    source.handlerThunk = dummyThunk;

    // The copy constructor follows the same rule as assign: content and cached numbers are copied,
    // while place bits and links are not.
    CAttrValue copy(source);
    EXPECT_EQ(copy.type, CAttrValue::kTypeInt);
    EXPECT_EQ(copy.flags, CAttrValue::kHasInt | CAttrValue::kHasReal);
    EXPECT_EQ(copy.text, nullptr) << "a cached text form is not copied";
    EXPECT_EQ(copy.nextDeferred, nullptr);
    EXPECT_EQ(copy.handlerThunk, nullptr);
    EXPECT_FALSE(copy.isQueued());
    EXPECT_FALSE(copy.handlerKnown());
    // The text form is rebuilt on demand from the copied int.
    EXPECT_EQ(utf8(copy.getString()), "7");
}

// The deferred list of an object runs through the values themselves; content changes keep it intact.
TEST(ObjectAttrValue, DeferredListSurvivesContentChanges) {
    // Each value is pushed onto the front of a list threaded through nextDeferred, so the walk
    // visits c, then b, then a.
    CAttrMap map;
    CAttrValue* head = nullptr;
    for (const char* name : {"a", "b", "c"}) {
        CAttrValue& v = map.findOrInsertText(name);
        v.handlerThunk = dummyThunk;
        v.nextDeferred = head;
        v.flags |= kPlace;
        head = &v;
    }
    // Three kinds of content change (string, int and assign from a real), one for each queued
    // value.
    map.findOrInsertText("a").setText("text");
    map.findOrInsertText("b").setInt(1);
    CAttrValue other;
    other.setReal(0.5);
    map.findOrInsertText("c").assign(other);
    for (int i = 0; i < 50; ++i)
        map.findOrInsert(CString::fromInt(i)).setInt(i); // the nodes of a, b and c stay in place

    std::vector<std::string> order;
    for (CAttrValue* v = head; v; v = v->nextDeferred) {
        EXPECT_TRUE(v->isQueued());
        EXPECT_TRUE(v->handlerKnown());
        EXPECT_EQ(v->handlerThunk, dummyThunk);
        order.push_back(utf8(v->getString()));
    }
    // Reverse insertion order, read through each value's current content: c's real 0.5, b's int 1
    // and a's text.
    EXPECT_EQ(order, (std::vector<std::string>{"0.5000", "1", "text"}));
}

// ---------------------------------------------------------------------------------------------
// Number rules

TEST(ObjectAttrValue, RealToIntRoundsAndMapsOutOfRange) {
    struct Case {
        double real;
        int32_t expected;
    };
    // Rounding is half away from zero, and anything outside int32, including infinities and NaN,
    // maps to INT32_MIN. 2147483647.4 rounds into range, but 2147483647.5 rounds to 2^31, which is
    // out of range. 0.49999999999999994, the largest double below 0.5, must give 0, which adding
    // 0.5 and truncating would not.
    const Case cases[] = {
        {2.5, 3},
        {-2.5, -3},
        {0.49999, 0},
        {0.5, 1},
        {-0.5, -1},
        {-0.4, 0},
        {0.49999999999999994, 0},
        {1.5, 2},
        {-1.49, -1},
        {2147483647.0, 2147483647},
        {2147483647.4, 2147483647},
        {2147483647.5, INT32_MIN},
        {2147483648.0, INT32_MIN},
        {-2147483648.0, INT32_MIN},
        {-2147483648.4, INT32_MIN},
        {-2147483647.4, -2147483647},
        {-2147483648.6, INT32_MIN},
        {1e300, INT32_MIN},
        {-1e300, INT32_MIN},
        {kInf, INT32_MIN},
        {-kInf, INT32_MIN},
        {kNaN, INT32_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.real);
        CAttrValue v;
        v.setReal(c.real);
        EXPECT_EQ(v.getInt(12345), c.expected);
        // An out-of-range result is still a successful conversion and is cached like any other.
        EXPECT_TRUE(v.flags & CAttrValue::kHasInt);
    }
}

TEST(ObjectAttrValue, RealToStringHasFourDecimals) {
    struct Case {
        double real;
        const char* text;
    };
    // Rounding to four decimals: 0.00005 becomes "0.0001", while 0.00004 becomes "0.0000". The
    // negative tiny value also loses its minus sign.
    const Case cases[] = {
        {1.5, "1.5000"},     {-2.25, "-2.2500"},
        {0.00004, "0.0000"}, {-0.00004, "0.0000"},
        {0.00005, "0.0001"}, {0.0, "0.0000"},
        {120.5, "120.5000"}, {2.5, "2.5000"},
        {-12.0, "-12.0000"}, {1234567.891, "1234567.8910"},
    };
    for (const Case& c : cases) {
        CAttrValue v;
        v.setReal(c.real);
        EXPECT_EQ(utf8(v.getString()), c.text) << c.real;
        // Real text is always produced as 8-bit.
        EXPECT_FALSE(v.getString().isWide());
    }
    // Values the four-decimal text cannot hold take the framework's number text and never fail.
    for (double odd : {kNaN, kInf, -kInf, 1e300, -1e300}) {
        CAttrValue v;
        v.setReal(odd);
        EXPECT_EQ(v.getString(), CString::fromReal(odd, 4)) << odd;
        EXPECT_TRUE(v.flags & CAttrValue::kHasText);
    }
}

TEST(ObjectAttrValue, IntToTextAndRealAreExact) {
    CAttrValue v;
    v.setInt(INT32_MIN);
    // The int text and real forms are exact even at INT32_MIN, where negating would overflow.
    EXPECT_EQ(utf8(v.getString()), "-2147483648");
    EXPECT_EQ(v.getReal(0), -2147483648.0);
    // Any nonzero int reads as true, the most negative one included.
    EXPECT_TRUE(v.getBool(false));
    v.setInt(2147483647);
    EXPECT_EQ(utf8(v.getString()), "2147483647");
    EXPECT_EQ(v.getReal(0), 2147483647.0);
}

TEST(ObjectAttrValue, TextToRealGrammar) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    // The grammar is an optional leading minus, then digits with at most one '.' or ',' as the
    // decimal point. Digits on either side are optional, so "-", ".", ",", "-." and even empty
    // text read as 0.0. Plus signs, exponents, spaces, hex, second points, inf and nan all fail.
    const Case cases[] = {
        {"0.05", true, 0.05}, {"0,05", true, 0.05},       {"-0.5", true, -0.5}, {"-,5", true, -0.5},
        {".5", true, 0.5},    {"5.", true, 5.0},          {"-5,", true, -5.0},  {"12.0", true, 12.0},
        {"-1.0", true, -1.0}, {"123.456", true, 123.456}, {"-", true, 0.0},     {",", true, 0.0},
        {".", true, 0.0},     {"-.", true, 0.0},          {"", true, 0.0},      {"12", true, 12.0},
        {"0x1F", false, 0},   {"+1", false, 0},           {"1e3", false, 0},    {"1E3", false, 0},
        {" 1", false, 0},     {"1 ", false, 0},           {"1.2.3", false, 0},  {"1,2.3", false, 0},
        {"1..2", false, 0},   {"--1", false, 0},          {"1-", false, 0},     {"-+1", false, 0},
        {"abc", false, 0},    {"1.5a", false, 0},         {"inf", false, 0},    {"nan", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        CAttrValue v;
        makeRawString(v, CString(c.text));
        // A preset that is neither result, so a success must overwrite it and a failure must reset
        // it to 0.0.
        v.realValue = 77.0;
        const double r = v.getReal(-99.0);
        if (c.ok) {
            EXPECT_EQ(r, c.value);
            EXPECT_TRUE(v.flags & CAttrValue::kHasReal);
        } else {
            EXPECT_EQ(r, -99.0);
            EXPECT_EQ(v.realValue, 0.0);
            EXPECT_FALSE(v.flags & CAttrValue::kHasReal);
        }
        // The same text in 16-bit storage reads alike.
        CString wide(c.text);
        wide.widen();
        CAttrValue w;
        makeRawString(w, wide);
        EXPECT_EQ(w.getReal(-99.0), c.ok ? c.value : -99.0);
    }
}

// Digit runs longer than a 64-bit accumulator holds stay defined (no overflow) and close to the value.
TEST(ObjectAttrValue, TextToRealWithLongDigitRuns) {
    struct Case {
        const char* text;
        double value;
    };
    const Case cases[] = {
        {"123456789012345678", 123456789012345678.0},
        {"1234567890123456789", 1234567890123456789.0},
        {"123456789012345678901234.5", 1.234567890123456789e23},
        {"-99999999999999999999", -1e20},
        {"0.123456789012345678901234567890", 0.12345678901234567},
        {"9223372036854775807.9223372036854775807", 9223372036854775807.0},
        {"99999999999999999999999999999999999999999999999999.5", 1e50},
    };
    for (const Case& c : cases) {
        CAttrValue v;
        makeRawString(v, CString(c.text)); // integer texts among them would classify as (wrapped) ints
        const double r = v.getReal(0.0);
        // The tolerance is relative, 1e-15 of the expected magnitude, because the digits are
        // accumulated without an exact 64-bit sum.
        EXPECT_NEAR(r, c.value, std::fabs(c.value) * 1e-15) << c.text;
    }
    // Many digits in a row are checked to the end: a bad character after them still fails.
    std::string longRun(400, '9');
    CAttrValue v;
    v.setText((longRun + ".5").c_str());
    // 400 nines lie far beyond the double range, so either infinity or a huge finite value is
    // accepted.
    EXPECT_TRUE(std::isinf(v.getReal(0.0)) || v.getReal(0.0) > 1e300);
    v.setText((longRun + "x").c_str());
    // The run of digits is scanned to its end, and the trailing x still makes the read fail.
    EXPECT_EQ(v.getReal(-1.0), -1.0);
    v.setText(("0." + longRun + "x").c_str());
    // The same holds when the long run sits after the decimal point.
    EXPECT_EQ(v.getReal(-1.0), -1.0);
}

// ---------------------------------------------------------------------------------------------
// Attribute maps

TEST(ObjectAttrMap, FindOrInsert) {
    CAttrMap map;
    CAttrValue& v = map.findOrInsert(CString("size"));
    // A new node holds none with no flags, no text and no links.
    EXPECT_EQ(v.type, CAttrValue::kTypeNone);
    EXPECT_EQ(v.flags, 0u);
    EXPECT_EQ(v.text, nullptr);
    EXPECT_EQ(v.nextDeferred, nullptr);
    EXPECT_EQ(v.handlerThunk, nullptr);
    v.setText("a text");
    // The node is marked queued, so a later lookup can be seen to return this same node with its
    // state intact.
    v.flags |= CAttrValue::kIsQueued;

    CAttrValue& again = map.findOrInsert(CString("size"));
    EXPECT_EQ(&again, &v);
    EXPECT_EQ(again.type, CAttrValue::kTypeString);
    EXPECT_TRUE(again.isQueued());
    EXPECT_EQ(&map.findOrInsertText("size"), &v);
    EXPECT_EQ(map.count(), 1);

    // A null name is the empty key, the same one that CString() finds.
    CAttrValue& empty = map.findOrInsertText(nullptr);
    EXPECT_EQ(&map.findOrInsert(CString()), &empty);
    EXPECT_EQ(map.count(), 2);

    // 8-bit and 16-bit names of the same characters are one key.
    CString wide("size");
    wide.widen();
    // Keys compare by characters, so the widened name finds the existing 8-bit node and adds
    // nothing.
    EXPECT_EQ(&map.findOrInsert(wide), &v);
    EXPECT_EQ(map.count(), 2);

    CAttrMap::Iterator it = map.find(CString("size"));
    // An Iterator tests true when it refers to a node. find never inserts, and the lookup of
    // "Size" fails because keys are case-sensitive.
    ASSERT_TRUE(it);
    EXPECT_EQ(&it->value, &v);
    EXPECT_FALSE(map.find(CString("Size")));
}

TEST(ObjectAttrMap, KeysStoredByFindOrInsertTextAreEightBit) {
    CAttrMap map;
    map.findOrInsertText("sender").setText("/a/b");
    CAttrMap::Iterator it = map.begin();
    ASSERT_TRUE(it);
    // findOrInsertText stores its name as 8-bit text.
    EXPECT_FALSE(it->key.isWide());
    EXPECT_EQ(utf8(it->key), "sender");
}

TEST(ObjectAttrMap, OrderIsByCodeUnitsCaseSensitive) {
    CAttrMap map;
    // Each name is also set as its own value text.
    const char* names[] = {"b", "a", "C", "aa", "", "ab", "B", "\xe9", "a#1"};
    for (const char* name : names)
        map.findOrInsertText(name).setText(name);
    CString wideName = CString::fromUtf16(u"\u0100x");
    map.findOrInsert(wideName).setInt(1);

    std::vector<std::string> order;
    for (auto& node : map)
        order.push_back(utf8(node.key));
    // Keys sort by code unit. The empty key comes first, uppercase comes before lowercase, and "a"
    // comes before "a#1" because '#' sorts below 'a'. The single unit 0xE9 sorts after "b" and
    // before U+0100; toUtf8 turns it into the bytes C3 A9.
    EXPECT_EQ(order,
              (std::vector<std::string>{"", "B", "C", "a", "a#1", "aa", "ab", "b", "\xc3\xa9", "\xc4\x80x"}));
    // The map's iterator is advanced with map.next and ends when it tests false.
    for (auto it = map.begin(); it; map.next(it)) {
        // The empty key was given empty text, which classifies as none, and the 16-bit key holds
        // an int. So only the other nodes hold their own name as text.
        if (it->key.length() > 0 && it->key != wideName) {
            EXPECT_EQ(it->value.getString(), it->key);
        }
    }
}

// Each node is copied by the value copy rule. Keys keep their width, strings get new text objects,
// other types drop their text form, and place bits and links are never copied.
TEST(ObjectAttrMap, DeepCopyFollowsTheValueCopyRule) {
    CAttrMap source;
    source.findOrInsertText("text").setText("hello");
    source.findOrInsertText("number").setReal(2.5);
    ASSERT_EQ(utf8(source.findOrInsertText("number").getString()), "2.5000");
    ASSERT_EQ(source.findOrInsertText("number").getInt(0), 3);
    source.findOrInsertText("flag").setText("true");
    source.findOrInsertText("nothing");
    source.findOrInsertText("where").setPointer(&pointee);
    CString wideKey("wide");
    wideKey.widen();
    source.findOrInsert(wideKey).setText("x");
    // Every source node gets both place bits and a self-link, so the copy must be seen to drop
    // them.
    for (auto& node : source) {
        node.value.flags |= kPlace;
        node.value.handlerThunk = dummyThunk;
        node.value.nextDeferred = &node.value;
    }

    // The same check runs on all three ways of copying a map.
    auto check = [&](CAttrMap& copy) {
        ASSERT_EQ(copy.count(), source.count());
        auto s = source.begin();
        for (auto c = copy.begin(); c; copy.next(c), source.next(s)) {
            SCOPED_TRACE(utf8(c->key));
            ASSERT_TRUE(s);
            EXPECT_EQ(c->key, s->key);
            EXPECT_EQ(c->key.isWide(), s->key.isWide());
            EXPECT_NE(&c->value, &s->value);
            EXPECT_EQ(c->value.type, s->value.type);
            EXPECT_FALSE(c->value.isQueued());
            EXPECT_FALSE(c->value.handlerKnown());
            EXPECT_EQ(c->value.nextDeferred, nullptr);
            EXPECT_EQ(c->value.handlerThunk, nullptr);
            if (s->value.type == CAttrValue::kTypeString) {
                ASSERT_NE(c->value.text, nullptr);
                EXPECT_NE(c->value.text, s->value.text);
                EXPECT_EQ(*c->value.text, *s->value.text);
                EXPECT_EQ(c->value.flags, s->value.flags & CAttrValue::kContentBits);
            } else {
                EXPECT_EQ(c->value.text, nullptr);
                // Values that are not strings lose kHasText, because their cached text is not
                // copied.
                EXPECT_EQ(c->value.flags, s->value.flags & CAttrValue::kContentBits & ~CAttrValue::kHasText);
            }
        }
        EXPECT_FALSE(s);
        // The cached int 3 and the real 2.5 both arrive in the copy.
        EXPECT_EQ(copy.findOrInsertText("number").getInt(0), 3);
        EXPECT_EQ(copy.findOrInsertText("number").realValue, 2.5);
        EXPECT_EQ(copy.findOrInsertText("where").getPointer(nullptr), &pointee);
    };

    CAttrMap constructed(source);
    check(constructed);
    CAttrMap assigned;
    assigned.findOrInsertText("old").setText("gone");
    // assign replaces whatever nodes the target held before.
    assigned.assign(source);
    EXPECT_FALSE(assigned.contains(CString("old")));
    check(assigned);
    CAttrMap operatorCopy;
    operatorCopy = source;
    check(operatorCopy);

    // The copy is independent of the source.
    constructed.findOrInsertText("text").setText("changed");
    EXPECT_EQ(utf8(source.findOrInsertText("text").getString()), "hello");
    // After the source is cleared, both copies still hold their own text.
    source.clear();
    EXPECT_EQ(utf8(constructed.findOrInsertText("text").getString()), "changed");
    EXPECT_EQ(utf8(assigned.findOrInsertText("text").getString()), "hello");
}

TEST(ObjectAttrMap, RemovingNodesFreesValuesAndKeepsOthersInPlace) {
    CAttrMap map;
    std::vector<CAttrValue*> values;
    for (int i = 0; i < 64; ++i) {
        // Each value's text is long, so each holds its own allocated text object.
        CAttrValue& v = map.findOrInsert(CString::fromInt(i, 3));
        v.setText((std::string("value number ") + std::to_string(i) + " with a long enough text").c_str());
        values.push_back(&v);
    }
    for (int i = 0; i < 64; i += 2)
        EXPECT_TRUE(map.erase(CString::fromInt(i, 3)));
    // Removing by node, taken from find, drops key 1 as well: 64 - 32 - 1 leaves 31.
    map.remove(map.find(CString::fromInt(1, 3)).node);
    EXPECT_EQ(map.count(), 31);
    for (int i = 3; i < 64; i += 2) {
        // The surviving values still sit at their original addresses, and their text is intact.
        EXPECT_EQ(&map.findOrInsert(CString::fromInt(i, 3)), values[static_cast<size_t>(i)]);
        EXPECT_EQ(utf8(values[static_cast<size_t>(i)]->getString()),
                  std::string("value number ") + std::to_string(i) + " with a long enough text");
    }
    // findOrInsert on keys that are already present added no nodes.
    EXPECT_EQ(map.count(), 31);
}

} // namespace
