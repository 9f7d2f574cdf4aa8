// Parameter definitions made by tag from attributes: the def-values grammar, element size and data
// type checks, the flag rules, names, converters and ranges; the audio environment object.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Audio/AudioCreators.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/Converters/ConverterCreators.h"
#include "Core/CAttrValue.h"
#include "Core/CClassRegistry.h"
#include "Core/CObject.h"
#include "ParamsObjectSupport.h"

using namespace objparamtest;
using qor::CAudioParamDef;

namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;

// Walks a creator table up to its terminating entry, the first one whose create is null, comparing
// tags with strcmp; a tag not found before that entry gives false.
bool tableHasTag(const qor::CCreatorEntry* table, const char* tag) {
    for (; table->create; ++table)
        if (std::strcmp(table->tag, tag) == 0) return true;
    return false;
}

// Fixture that gives each test a fresh class registry and a root object installed as the shared
// root, with two converters named "real" and "text" made as its children so that definitions can
// name them in their "converter" attributes.
class ParamDef : public ::testing::Test {
protected:
    void SetUp() override {
        // The registry and the shared root are reset before building, so nothing made by an
        // earlier test is left in the registry.
        qor::clearClassRegistry();
        qor::CObject::setSharedRoot(nullptr);
        // The converter rows may already be part of the audio table.
        if (tableHasTag(qor::audioCreatorTable(), "audio:cvt-real")) {
            // Only one of the two branches passes the converter table, so the converter tags are
            // listed once whichever way the audio table was built.
            ASSERT_EQ(qor::buildClassRegistry({qor::coreCreatorTable(), qor::audioCreatorTable()}), nullptr);
        } else {
            ASSERT_EQ(qor::buildClassRegistry(
                          {qor::coreCreatorTable(), qor::converterCreatorTable(), qor::audioCreatorTable()}),
                      nullptr);
        }
        // The root is initialised before it becomes the shared root; make() creates every object
        // as a child of it.
        root_ = qor::CObject::create(&qor::baseDescriptor());
        root_->initAsRoot();
        qor::CObject::setSharedRoot(root_);
        // "real" keeps two decimals; numeric() names it in both converter attributes, texts()
        // names "text".
        make<qor::CObject>("audio:cvt-real", "real", {{"decimals", "2"}});
        make<qor::CObject>("audio:cvt-text", "text", {});
    }
    // Undoes SetUp in reverse order: the root goes first, then the shared pointer to it, then the
    // registry.
    void TearDown() override {
        qor::CObject::destroyObject(root_);
        qor::CObject::setSharedRoot(nullptr);
        qor::clearClassRegistry();
    }

    // Copies the attributes into a pending attribute map as text and asks the root to create a
    // child by tag and name; errorText turns the result into a string. If `error` is given, the
    // text is handed back unchecked; otherwise any non-empty text fails the test with the tag and
    // name attached.
    template <class T>
    T* make(const char* tag, const char* name, const Attrs& attrs, std::string* error = nullptr) {
        qor::CAttrMap pending;
        for (const auto& [key, value] : attrs)
            pending.findOrInsertText(key.c_str()).setText(value.c_str());
        T* child = nullptr;
        const std::string text =
            errorText(root_->createChild(child, S(tag), S(name), false, &pending, nullptr));
        if (error) {
            *error = text;
        } else {
            EXPECT_EQ(text, "") << tag << " " << name;
        }
        return child;
    }

    // A definition from the attributes; `error` receives the first line of the init error, if any.
    CAudioParamDef* def(const Attrs& attrs, std::string& error, const char* name = "param") {
        std::string all;
        CAudioParamDef* d = make<CAudioParamDef>("audio:param", name, attrs, &all);
        // When the text has no newline, find gives npos and substr keeps the whole text; fullError
        // keeps every line so that tests can look for the "// name" line.
        error = all.substr(0, all.find('\n'));
        fullError = all;
        return d;
    }

    // Copies count() values from each default row, so rows compare with an expected table through
    // ==.
    std::vector<Values> rowsOf(const qor::CAudioParamInfo& info) {
        std::vector<Values> rows;
        for (const qor::CAudioParamDefaultRow* row : info.defaultRows)
            rows.emplace_back(row->data(), row->data() + row->count());
        return rows;
    }

    qor::CObject* root_ = nullptr;
    std::string fullError;
};

// The order of the entries is fixed because tests edit them by index: 0 element-size, 1 data-type,
// 2 min-values, 3 max-values, 4 def-values, 5 converter. An empty data-type gives data type 0 (see
// ShapeChecks).
Attrs numeric(const char* defValues, const char* esize = "1") {
    Attrs a{{"element-size", esize}, {"data-type", ""},         {"min-values", "0 0"},
            {"max-values", "1 1"},   {"def-values", defValues}, {"converter", "real"}};
    // A two-component element needs a second converter; without it the definition fails with
    // "converter '' not found".
    if (std::strcmp(esize, "2") == 0) a.emplace_back("converter2", "real");
    return a;
}

// String definitions with empty ranges; index 1 is the data type, which ShapeChecks overwrites.
Attrs texts(const char* defValues, const char* type = "string") {
    return {{"element-size", "1"}, {"data-type", type},       {"min-values", ""},
            {"max-values", ""},    {"def-values", defValues}, {"converter", "text"}};
}

} // namespace

// In def-values ',' separates elements, ';' separates rows and a blank separates the components of
// one element when element-size is 2. Positions count characters: in "1 2,3" the second element's
// missing component is reported at pos 5, the end of the text; in "1,2" and in "1;2 3" it is
// reported at pos 1, the separator.
TEST_F(ParamDef, DefValuesGrammarTable) {
    struct Row {
        const char* what;
        Attrs attrs;
        std::vector<Values> rows;
        const char* error;
    };
    const char* parsing = "Default values parsing error.";
    const std::vector<Row> table{
        {"one value", numeric("0"), {{0}}, ""},
        {"one row of eight", numeric("1,2,0,0,0,0,0,0"), {{1, 2, 0, 0, 0, 0, 0, 0}}, ""},
        {"two rows", numeric("0;5"), {{0}, {5}}, ""},
        {"rows of different lengths", numeric("1,2;3"), {{1, 2}, {3}}, ""},
        {"decimals", numeric("0.25,-1.5"), {{0.25, -1.5}}, ""},
        {"two components", numeric("1 2,3 4", "2"), {{1, 2, 3, 4}}, ""},
        {"one element of two components", numeric("1 2", "2"), {{1, 2}}, ""},
        {"empty element", numeric("0,,1"), {}, parsing},
        {"trailing row separator", numeric("0;"), {}, parsing},
        {"leading separator", numeric(",1"), {}, parsing},
        {"empty text", numeric(""), {}, parsing},
        {"absent",
         {{"element-size", "1"}, {"converter", "real"}, {"min-values", "0"}, {"max-values", "1"}},
         {},
         parsing},
        {"three components of two", numeric("1 2 3", "2"), {}, parsing},
        {"blank is part of a value with one component", numeric("1 2"), {}, parsing},
        {"rejected by the converter", numeric("abc"), {}, parsing},
        {"missing component", numeric("1,2", "2"), {}, "Not enough default elements at pos 1."},
        {"missing component at the end", numeric("1 2,3", "2"), {}, "Not enough default elements at pos 5."},
        {"missing component before a row",
         numeric("1;2 3", "2"),
         {},
         "Not enough default elements at pos 1."},
    };
    // Each row gets its own name (p0, p1, ...) so that its error can be found in the full text.
    int n = 0;
    for (const Row& row : table) {
        SCOPED_TRACE(row.what);
        std::string error;
        const std::string name = "p" + std::to_string(n++);
        CAudioParamDef* d = def(row.attrs, error, name.c_str());
        EXPECT_EQ(error, row.error);
        // A failed row is checked only by its error text and by its name appearing in a "// pN"
        // line; the definition is not inspected.
        if (*row.error) {
            EXPECT_NE(fullError.find("// " + name), std::string::npos) << fullError;
            continue;
        }
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(rowsOf(d->info()), row.rows);
    }
}

// Each text default becomes an item and the row holds its item number, counted from 1: "L,R,IN3"
// gives {1,2,3} and item 3 is "IN3". A string parameter's range is 0 to 8388608.
TEST_F(ParamDef, StringAndRawDefaultsBecomeItems) {
    std::string error;
    CAudioParamDef* d = def(texts("L,R,IN3"), error, "group-names");
    ASSERT_EQ(error, "");
    EXPECT_EQ(rowsOf(d->info()), (std::vector<Values>{{1, 2, 3}}));
    EXPECT_EQ(d->info().items.getString(3).toUtf8(), "IN3");
    EXPECT_EQ(d->info().minValue(0), 0.0);
    EXPECT_EQ(d->info().maxValue(0), 8388608.0);

    d = def(texts("Unnamed instance;Second row"), error, "instance-name");
    ASSERT_EQ(error, "");
    EXPECT_EQ(rowsOf(d->info()), (std::vector<Values>{{1}, {2}}));
    EXPECT_EQ(d->info().items.getString(1).toUtf8(), "Unnamed instance");

    d = def(texts("a,b", "raw"), error, "blob");
    ASSERT_EQ(error, "");
    // A "raw" data type is stored as 2 and, like a string, keeps its texts as items.
    EXPECT_EQ(d->info().format.dtype, 2);
    EXPECT_EQ(rowsOf(d->info()), (std::vector<Values>{{1, 2}}));
    EXPECT_EQ(d->info().items.count(), 2);
}

// The data-type value is matched exactly: "str" and "1" give the text type 1, while "String" stays
// numeric (0).
TEST_F(ParamDef, ShapeChecks) {
    struct Row {
        const char* what;
        Attrs attrs;
        const char* error;
        int32_t dtype;
    };
    Attrs absentSize = numeric("0");
    // Removes entry 0, the element size, so the error shows an empty value between "size" and
    // "specified".
    absentSize.erase(absentSize.begin());
    Attrs capital = numeric("0");
    capital[1].second = "String";
    Attrs str = texts("x");
    str[1].second = "str";
    Attrs one = texts("x");
    one[1].second = "1";
    Attrs stringPair = texts("x");
    // Entry 0 is the element size; 2 is rejected for data that is not floating-point.
    stringPair[0].second = "2";
    const std::vector<Row> table{
        {"element size 0", numeric("0", "0"), "Invalid element size 0 specified.", 0},
        {"element size -1", numeric("0", "-1"), "Invalid element size -1 specified.", 0},
        {"element size absent", absentSize, "Invalid element size  specified.", 0},
        {"element size not a number", numeric("0", "two"), "Invalid element size two specified.", 0},
        {"string of two", stringPair, "Invalid element size 2 for non-float data specified.", 0},
        {"capital String is numeric", capital, "", 0},
        {"str", str, "", 1},
        {"1", one, "", 1},
        {"only one converter for two components",
         {{"element-size", "2"},
          {"converter", "real"},
          {"min-values", "0 0"},
          {"max-values", "1 1"},
          {"def-values", "0 0"}},
         "Audio parameter converter '' not found.",
         0},
        {"unknown converter",
         {{"element-size", "1"}, {"converter", "nowhere"}, {"def-values", "0"}},
         "Audio parameter converter 'nowhere' not found.",
         0},
        {"equal minimum and maximum",
         {{"element-size", "1"},
          {"converter", "real"},
          {"min-values", "1"},
          {"max-values", "1"},
          {"def-values", "1"}},
         "Zero default min-max values difference detected in element 0.",
         0},
        {"no minimum",
         {{"element-size", "1"},
          {"converter", "real"},
          {"min-values", ""},
          {"max-values", "1"},
          {"def-values", "1"}},
         "Not enough minimum values defined 0 (should be 1).",
         0},
    };
    int n = 0;
    for (const Row& row : table) {
        SCOPED_TRACE(row.what);
        std::string error;
        CAudioParamDef* d = def(row.attrs, error, ("s" + std::to_string(n++)).c_str());
        EXPECT_EQ(error, row.error);
        // The data type is checked only for rows that are expected to load.
        if (!*row.error) {
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->info().format.dtype, row.dtype);
        }
    }
}

// is-persistent clears is-storable and sets is-global; is-storable sets is-global even when
// is-global is "false".
TEST_F(ParamDef, FlagsNamesAndRanges) {
    struct Row {
        const char* what;
        Attrs flags;
        bool storable, global, persistent;
    };
    const std::vector<Row> table{
        {"none", {}, false, false, false},
        {"persistent wins over storable",
         {{"is-persistent", "true"}, {"is-storable", "true"}, {"is-global", "false"}},
         false,
         true,
         true},
        {"storable implies global", {{"is-storable", "true"}, {"is-global", "false"}}, true, true, false},
        {"global alone", {{"is-global", "true"}}, false, true, false},
    };
    int n = 0;
    for (const Row& row : table) {
        SCOPED_TRACE(row.what);
        Attrs attrs = numeric("0");
        // The flags are appended after the six numeric entries, so their indices do not change.
        attrs.insert(attrs.end(), row.flags.begin(), row.flags.end());
        std::string error;
        CAudioParamDef* d = def(attrs, error, ("f" + std::to_string(n++)).c_str());
        ASSERT_EQ(error, "");
        EXPECT_EQ(d->info().isStorable, row.storable);
        EXPECT_EQ(d->info().isGlobal, row.global);
        EXPECT_EQ(d->info().isPersistent, row.persistent);
    }

    Attrs attrs = numeric("20", "2");
    // Index 2 is min-values and index 3 is max-values; the third maximum (99) has no element to
    // belong to, and the definition still loads without error.
    attrs[2].second = "20 -1";
    attrs[3].second = "20000 1 99";
    attrs.insert(attrs.end(), {{"is-single-group", "true"},
                               {"is-single-element", "true"},
                               {"is-discrete", "true"},
                               {"is-undo-disabled", "true"},
                               {"visual-name", "Band gain"},
                               {"param-registry", "^param-registry"}});
    // def-values is edited after the insert; the flags went to the end, so index 4 still holds
    // def-values.
    attrs[4].second = "20 0";
    std::string error;
    CAudioParamDef* d = def(attrs, error, "band-gain");
    ASSERT_EQ(error, "");
    const qor::CAudioParamInfo& info = d->info();
    // A definition's own info stays undefined with serial 0; only a parameter that takes it marks
    // it defined.
    EXPECT_FALSE(info.defined);
    EXPECT_EQ(info.format.infoSerial, 0);
    EXPECT_EQ(info.format.esize, 2);
    EXPECT_TRUE(info.format.isSingleGroup);
    EXPECT_TRUE(info.format.isSingleElement);
    EXPECT_TRUE(info.isDiscrete);
    EXPECT_TRUE(info.isUndoDisabled);
    EXPECT_EQ(info.visualName.toUtf8(), "Band gain");
    EXPECT_EQ(info.name.toUtf8(), "band-gain");
    EXPECT_EQ(info.registryName.toUtf8(), "^param-registry");
    ASSERT_EQ(info.converterNames.count(), 2);
    EXPECT_EQ(info.converterNames[1]->toUtf8(), "real");
    EXPECT_EQ(info.converters.count(), 2);
    EXPECT_EQ(info.minValue(1), -1.0);
    EXPECT_EQ(info.maxValue(0), 20000.0);
    EXPECT_EQ(rowsOf(info), (std::vector<Values>{{20, 0}}));

    // A parameter takes a copy of the definition's info, defined and with the next serial.
    qor::CAudioParam param;
    param.setInfo(info, nullptr, qor::CAudioParamSetContext());
    EXPECT_TRUE(param.info().defined);
    EXPECT_EQ(param.info().format.infoSerial, 1);
    EXPECT_EQ(rowOf(param.currentValues(), 0), (Values{20, 0}));
    // setInfo left the definition's info unchanged.
    EXPECT_FALSE(d->info().defined);
}

TEST_F(ParamDef, AudioEnvironmentIsMadeByTag) {
    qor::CAudioEnv* env = make<qor::CAudioEnv>("audio:audio-env", "audio-env", {});
    ASSERT_NE(env, nullptr);
    EXPECT_FALSE(env->isSuspended());
    EXPECT_EQ(env->runningTime(), 0.0);
    {
        // The suspended flag is set while the environment's lock is held; the lock is released at
        // the closing brace.
        qor::sys::ScopedLock locked(env->lock());
        env->setSuspended(true);
    }
    env->setRunningTime(512.0);
    EXPECT_TRUE(env->isSuspended());
    EXPECT_EQ(env->runningTime(), 512.0);
}
