// Link and bypass-state definitions made by tag: the endpoint, state and id-list syntax with its
// messages, the range parser table and the on/off rule.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "Audio/CAudioProcessBypassStateDef.h"
#include "Audio/CAudioProcessLinkDef.h"
#include "Audio/GraphCreators.h"
#include "Core/CAttrValue.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"

using namespace qor;

namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;

// A null error gives an empty string, which the tables below read as success; otherwise only the
// error's text up to its trailing line breaks is kept, so a message ending in "\n" or "\r\n"
// compares equal to the bare sentence.
std::string firstLine(CError* error) {
    if (!error) return std::string();
    CString text;
    CError::takeText(error, text, false);
    std::string out = text.toUtf8();
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Each test starts from a class registry built only from the core and graph creator tables, with a
// fresh root object made the shared root, so definitions created by tag find their classes and a
// parent; TearDown destroys that root, then drops the shared root and the registry.
class GraphDefs : public ::testing::Test {
protected:
    void SetUp() override {
        clearClassRegistry();
        CObject::setSharedRoot(nullptr);
        // buildClassRegistry reports success by returning null.
        ASSERT_EQ(buildClassRegistry({coreCreatorTable(), graphCreatorTable()}), nullptr);
        root = CObject::create(&baseDescriptor());
        root->initAsRoot();
        CObject::setSharedRoot(root);
    }
    void TearDown() override {
        CObject::destroyObject(root);
        CObject::setSharedRoot(nullptr);
        clearClassRegistry();
    }
    // Copies the attributes as text into a pending map, asks the root to create a child of the
    // given tag named "def", and returns the child, possibly null, with the first line of any
    // error written to `error`.
    template <class T>
    T* make(const char* tag, const Attrs& attrs, std::string& error) {
        CAttrMap pending;
        for (const auto& [key, value] : attrs)
            pending.findOrInsertText(key.c_str()).setText(value.c_str());
        T* child = nullptr;
        error = firstLine(root->createChild(child, CString(tag), CString("def"), false, &pending, nullptr));
        return child;
    }
    CObject* root = nullptr;
};

TEST_F(GraphDefs, LinkDefinitionTable) {
    struct Case {
        const char* src;
        const char* dst;
        const char* state;
        const char* error; // empty: success
        const char* srcName = "";
        int srcPort = 0;
        const char* dstName = "";
        int dstPort = 0;
        // -1 stands for no state: it is expected both when no "state-id" is given and when it is
        // "x", which raises no error.
        int stateId = -1;
    };
    // Ports read "0x10" and "#1f" as hex (16, 31) and "$7" as 7; the missing-dst case with a bad
    // src port shows that absent attributes are reported before endpoints are parsed.
    const Case cases[] = {
        {"*", "mod", nullptr, "", "*", 0, "mod", 0, -1},
        {"*/2", "modBypass/1", nullptr, "", "*", 2, "modBypass", 1, -1},
        {"a/0x10", "b/#1f", "0x0A", "", "a", 16, "b", 31, 10},
        {"a/$7", "b", "x", "", "a", 7, "b", 0, -1},
        {"a/", "b", nullptr, "Invalid port in the 'src' attribute value 'a/' specified."},
        {"/1", "b", nullptr, "Invalid process in the 'src' attribute value '/1' specified."},
        {"a/-1", "b", nullptr, "Invalid port in the 'src' attribute value 'a/-1' specified."},
        {"mod/1/2", "b", nullptr, "Invalid port in the 'src' attribute value 'mod/1/2' specified."},
        {"a", "b/x", nullptr, "Invalid port in the 'dst' attribute value 'b/x' specified."},
        {"a", "/3", nullptr, "Invalid process in the 'dst' attribute value '/3' specified."},
        {"a/-1", nullptr, nullptr, "No 'dst' attribute defined."},
        {nullptr, "b", nullptr, "No 'src' attribute defined."},
        {"a", "b", "-2", "Invalid state identifier '-2' specified."},
    };
    for (const Case& c : cases) {
        Attrs attrs;
        if (c.src) attrs.emplace_back("src", c.src);
        if (c.dst) attrs.emplace_back("dst", c.dst);
        if (c.state) attrs.emplace_back("state-id", c.state);
        std::string error;
        auto* d = make<CAudioProcessLinkDef>("audio:process-link", attrs, error);
        // The src and dst of the case, "-" where absent, name the failing row.
        EXPECT_EQ(error, c.error) << (c.src ? c.src : "-") << " " << (c.dst ? c.dst : "-");
        // Parsed fields are compared only for rows expecting success, and only when a child was
        // actually made.
        if (std::string(c.error).empty() && d) {
            EXPECT_EQ(d->srcProcess.toUtf8(), c.srcName);
            EXPECT_EQ(d->srcPort, c.srcPort);
            EXPECT_EQ(d->dstProcess.toUtf8(), c.dstName);
            EXPECT_EQ(d->dstPort, c.dstPort);
            EXPECT_EQ(d->stateId, c.stateId);
        }
    }
}

TEST_F(GraphDefs, LinkBypassStateIdsSkipInvalidAndNegativePieces) {
    std::string error;
    // The list is split on whitespace, so the double space is harmless; "x" and "-3" are dropped
    // and "0x10" reads as 16, leaving three ids.
    auto* d = make<CAudioProcessLinkDef>(
        "audio:process-link", {{"src", "a"}, {"dst", "b"}, {"bypass-state-id", "11  12 x -3 0x10"}}, error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(d->bypassStateIds.count(), 3);
    EXPECT_EQ(d->bypassStateIds[0], 11);
    EXPECT_EQ(d->bypassStateIds[1], 12);
    EXPECT_EQ(d->bypassStateIds[2], 16);
}

TEST(GraphRange, ParserTable) {
    struct Case {
        const char* text;
        bool valid;
        int low = 0;
        bool lowUnbounded = false;
        bool lowIncl = false;
        int high = 0;
        bool highUnbounded = false;
        bool highIncl = false;
        double step = 0.01;
    };
    // Bounds are stored as whole steps: "[0;1]" with the default step 0.01 gives 0 to 100,
    // "[0,5;1,5;0,5]" takes decimal commas and gives 1 to 3, and "(-2,5;3;1)" rounds -2.5 to -3;
    // "[0;;1]" reads like "[0;1]".
    const Case cases[] = {
        {"[0;1]", true, 0, false, true, 100, false, true, 0.01},
        {"(*;5;1]", true, 0, true, false, 5, false, true, 1.0},
        {"[*;*]", true, 0, true, true, 0, true, true, 0.01},
        {"[0,5;1,5;0,5]", true, 1, false, true, 3, false, true, 0.5},
        {"(-2,5;3;1)", true, -3, false, false, 3, false, false, 1.0},
        {"[ 1 ; 2 ]", true, 100, false, true, 200, false, true, 0.01},
        {"[0;;1]", true, 0, false, true, 100, false, true, 0.01},
        {"[0;1", false},
        {"[;1]", false},
        {"[2;1]", false},
        {"[1e3;2000]", false},
        {"[0;1;2;3]", false},
        {"[0;1;0]", false},
        {"[0;1;-1]", false},
        {"{0;1]", false},
        {"[a;1]", false},
        {"[0;1;*]", false},
    };
    for (const Case& c : cases) {
        CBypassStateRange r;
        const bool ok = parseBypassStateRange(CString(c.text), r);
        EXPECT_EQ(ok, c.valid) << c.text;
        EXPECT_EQ(r.isValid, c.valid) << c.text;
        // A rejected text leaves only isValid to check.
        if (!ok) continue;
        EXPECT_EQ(r.isLowUnbounded, c.lowUnbounded) << c.text;
        EXPECT_EQ(r.isHighUnbounded, c.highUnbounded) << c.text;
        EXPECT_EQ(r.isLowInclusive, c.lowIncl) << c.text;
        EXPECT_EQ(r.isHighInclusive, c.highIncl) << c.text;
        // An unbounded side's number is not compared.
        if (!c.lowUnbounded) {
            EXPECT_EQ(r.low, c.low) << c.text;
        }
        if (!c.highUnbounded) {
            EXPECT_EQ(r.high, c.high) << c.text;
        }
        EXPECT_EQ(r.step, c.step) << c.text;
    }
    // Huge bounds saturate instead of overflowing.
    CBypassStateRange r;
    // 99999999999999 over a step of 0.001 far exceeds an int, so high is clamped to 2147483647.
    ASSERT_TRUE(parseBypassStateRange(CString("[0;99999999999999;0,001]"), r));
    EXPECT_EQ(r.high, 2147483647);
}

TEST(GraphRange, ContainsFollowsTheBrackets) {
    CBypassStateRange r;
    ASSERT_TRUE(parseBypassStateRange(CString("(1;3;1]"), r));
    // Values are rounded to steps of 1: 1.0 is step 1, excluded by "(", and 3.5 rounds to 4, past
    // the included 3.
    EXPECT_FALSE(r.contains(1.0));
    EXPECT_TRUE(r.contains(1.6)); // rounds to 2
    EXPECT_TRUE(r.contains(3.4));
    EXPECT_FALSE(r.contains(3.5));
    // NaN counts as 0 steps.
    EXPECT_FALSE(r.contains(std::nan("")));
}

TEST_F(GraphDefs, BypassStateDefinitionAndRule) {
    std::string error;
    // The parameter name is checked first, so a missing "param" is reported even though the range
    // is also malformed.
    make<CAudioProcessBypassStateDef>("audio:process-bypass-state", {{"range", "[x"}}, error);
    EXPECT_EQ(error, "Invalid parameter name specified.");
    make<CAudioProcessBypassStateDef>("audio:process-bypass-state", {{"param", "p"}, {"range", "[0;1"}},
                                      error);
    EXPECT_EQ(error, "Invalid 'range' attribute value '[0;1' specified.");
    // "[2;1]" fails because its low bound lies above its high bound.
    make<CAudioProcessBypassStateDef>("audio:process-bypass-state", {{"param", "p"}, {"and-range", "[2;1]"}},
                                      error);
    EXPECT_EQ(error, "Invalid 'and-range' attribute value '[2;1]' specified.");

    // The description's form: value 1.0, inverted, group 0.
    auto* d = make<CAudioProcessBypassStateDef>("audio:process-bypass-state",
                                                {{"id", "11"},
                                                 {"param", "denorm-enable"},
                                                 {"value", "1.0"},
                                                 {"is-inverted", "true"},
                                                 {"is-group0", "true"}},
                                                error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(d->id, 11);
    EXPECT_TRUE(d->isGroup0);
    struct Case {
        double v;
        bool on;
    };
    // Inverted around value 1.0 with a 0.1 tolerance: 0.95 and 1.05 are near and so off, while
    // 0.85, 1.15 and 0.0 are on; the second argument is the and-param's value, unused here.
    for (Case c : {Case{0.95, false}, Case{1.05, false}, Case{0.85, true}, Case{1.15, true}, Case{0.0, true}})
        EXPECT_EQ(d->isOn(c.v, 0.0), c.on) << c.v;

    // With an and-param and only one range: both compare with their values.
    auto* a = make<CAudioProcessBypassStateDef>(
        "audio:process-bypass-state",
        {{"param", "p"}, {"range", "[5;6;1]"}, {"and-param", "q"}, {"and-value", "2"}}, error);
    ASSERT_EQ(error, "");
    EXPECT_TRUE(a->isOn(0.05, 2.0)); // first compared with "value" (0)
    // 5.0 lies in the "[5;6;1]" range yet is off, since with a single range p is compared with
    // "value" rather than the range.
    EXPECT_FALSE(a->isOn(5.0, 2.0));
    // Both ranges: both must hold.
    auto* b = make<CAudioProcessBypassStateDef>(
        "audio:process-bypass-state",
        {{"param", "p"}, {"range", "[5;6;1]"}, {"and-param", "q"}, {"and-range", "(*;0;1]"}}, error);
    ASSERT_EQ(error, "");
    // p = 5 is in [5;6] and q = -4 in (*;0], so both hold; q = 1 or p = 7 breaks one and the state
    // is off.
    EXPECT_TRUE(b->isOn(5.0, -4.0));
    EXPECT_FALSE(b->isOn(5.0, 1.0));
    EXPECT_FALSE(b->isOn(7.0, -4.0));
}

} // namespace

#include "Audio/CAudioParamValueChange.h"
#include "Audio/CAudioProcess.h"

namespace {

// values points into v's storage, so the change is usable only while v lives; the braced
// temporaries passed below last until the end of each call's full expression.
CAudioParamValueChange numbers(int row, const std::vector<double>& v) {
    CAudioParamValueChange c;
    c.row = row;
    c.elementCount = int(v.size());
    c.format.esize = 1;
    c.values = v.data();
    return c;
}

TEST_F(GraphDefs, BypassRecordTakesItsRowsAndReadsItsElement) {
    std::string error;
    auto* d = make<CAudioProcessBypassStateDef>("audio:process-bypass-state",
                                                {{"id", "4"}, {"param", "p"}, {"range", "[1;3]"}}, error);
    ASSERT_EQ(error, "");
    // A record for row 3 of the definition with id 4.
    CAudioProcessBypassState r(3, d);
    const std::vector<double> all = {0.0};
    // A change for all rows is taken by any record, while rows 0 and 2 are refused because the
    // definition lacks the group-0 flag.
    EXPECT_TRUE(r.applyChange(numbers(CAudioParamValueChange::kAllRows, all), false));
    EXPECT_FALSE(r.applyChange(numbers(0, {2.0}), false)); // row 0 without a group-0 flag
    EXPECT_FALSE(r.applyChange(numbers(2, {2.0}), false));
    struct Case {
        double value;
        bool on;
    };
    // [1;3] with the default step: 100 to 300 steps, both included.
    for (Case c :
         {Case{0.995, true}, Case{3.004, true}, Case{3.006, false}, Case{-0.005, false}, Case{2.0, true}}) {
        // 0.995 is 99.5 steps and rounds into the range at 100; 3.006 is 300.6 steps and rounds
        // past 300; -0.005 lies below 100 steps.
        EXPECT_TRUE(r.applyChange(numbers(3, {c.value}), false));
        EXPECT_EQ(r.isOn(0), c.on) << c.value;
    }
    // Group 0 flag: row 0 reaches a record of row 3, which then reads row 0.
    auto* g0 = make<CAudioProcessBypassStateDef>(
        "audio:process-bypass-state",
        {{"id", "5"}, {"param", "p"}, {"value", "1"}, {"is-group0", "true"}, {"is-multiband", "true"}},
        error);
    ASSERT_EQ(error, "");
    CAudioProcessBypassState m(3, g0);
    EXPECT_TRUE(m.applyChange(numbers(CAudioParamValueChange::kAllRows, {0.0}), false));
    // Three elements arrive on row 0; with the multiband flag isOn(i) reads element i against
    // value 1.
    EXPECT_TRUE(m.applyChange(numbers(0, {0.0, 0.0, 1.0}), false));
    EXPECT_FALSE(m.isOn(0)); // element 0 is 0: not within 0.1 of 1
    EXPECT_TRUE(m.isOn(2));  // multiband: element 2
}

} // namespace
