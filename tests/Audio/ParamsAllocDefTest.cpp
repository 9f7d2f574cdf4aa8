// Allocation, scope and remap definitions made by tag, and the resolution of process-relative names.
#include <gtest/gtest.h>

#include "Audio/CAudioParamAllocDef.h"
#include "Audio/CAudioParamRemapDef.h"
#include "Audio/CAudioParamScopeDef.h"
#include "ParamsRegistrySupport.h"

using namespace regtest;
using qor::CAudioParamAllocDef;
using qor::CAudioParamRemapDef;
using qor::CAudioParamScopeDef;

namespace {

using Defs = Tree;

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

} // namespace

// Allocation definitions made by tag read their attributes directly. A missing index reads as 0.
// An empty param-name and a missing one fail with the same first error line, and the rest of that
// error text carries the definition's source path.
TEST_F(Defs, AllocationReadsItsAttributes) {
    auto* a = make<CAudioParamAllocDef>(root, "audio:param-alloc", "a",
                                        {{"param-name", "routing"},
                                         {"index", "3"},
                                         {"use-all-groups", "false"},
                                         {"use-all-elements", "true"}});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->paramName().toUtf8(), "routing");
    EXPECT_EQ(a->index(), 3);
    EXPECT_FALSE(a->useAllGroups());
    EXPECT_TRUE(a->useAllElements());
    // Made by tag alone, the definition has no parameter definition and no scope yet, so both
    // accessors return null.
    EXPECT_EQ(a->paramDef(), nullptr);
    EXPECT_EQ(a->scope(), nullptr);

    auto* b = make<CAudioParamAllocDef>(root, "audio:param-alloc", "b", {{"param-name", "index"}});
    EXPECT_EQ(b->index(), 0);

    std::string error;
    // The error's first line is the message, and the text below it names
    // "Audio/CAudioParamAllocDef", which the next check searches for.
    make<CAudioParamAllocDef>(root, "audio:param-alloc", "c", {{"param-name", ""}}, &error);
    EXPECT_EQ(firstLine(error), "Invalid parameter name specified.");
    EXPECT_NE(error.find("Audio/CAudioParamAllocDef"), std::string::npos);
    make<CAudioParamAllocDef>(root, "audio:param-alloc", "d", {}, &error);
    EXPECT_EQ(firstLine(error), "Invalid parameter name specified.");
}

// Each row sets both flags of a scope from the same text. Only the empty text leaves a flag not
// given. "1" and "true" read as true. "TRUE" and "yes" count as given but read as false, so the
// parse is case-sensitive and any other word gives false.
TEST_F(Defs, ScopeFlagsTable) {
    struct Row {
        const char* text;
        bool given;
        bool value;
    };
    const std::vector<Row> table{{"", false, false},  {"0", true, false},   {"false", true, false},
                                 {"1", true, true},   {"true", true, true}, {"TRUE", true, false},
                                 {"yes", true, false}};
    int n = 0;
    for (const Row& r : table) {
        // Each row gets its own name, s0 to s6, so every scope is a separate child of root.
        const std::string name = "s" + std::to_string(n++);
        auto* s = make<CAudioParamScopeDef>(
            root, "audio:param-scope", name.c_str(),
            {{"param-name", "count"}, {"is-group0", r.text}, {"is-element0", r.text}});
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->isGroup0Given(), r.given) << r.text;
        EXPECT_EQ(s->group0(), r.value) << r.text;
        EXPECT_EQ(s->isElement0Given(), r.given) << r.text;
        EXPECT_EQ(s->element0(), r.value) << r.text;
    }
    std::string error;
    // A scope without param-name fails with the same message as an allocation, even when a flag is
    // given.
    make<CAudioParamScopeDef>(root, "audio:param-scope", "bad", {{"is-group0", "1"}}, &error);
    EXPECT_EQ(firstLine(error), "Invalid parameter name specified.");
    EXPECT_NE(error.find("Audio/CAudioParamScopeDef"), std::string::npos);
}

// Pairs come from the orig and new attributes first, then from the content's value, which is split
// on spaces into name=target tokens.
TEST_F(Defs, RemapPairsFromAttributesAndContent) {
    // Children exist before initChilds runs when the definition comes from a description; here the
    // content children are added to an object made by tag and the stage is run again.
    auto* r =
        make<CAudioParamRemapDef>(root, "audio:param-remap", "r",
                                  {{"orig", "index"}, {"new", "/plugin.modMain.lp-oversampling-enable"}});
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->pairCount(), 1);
    EXPECT_EQ(r->pair(0).orig.toUtf8(), "index");
    EXPECT_EQ(r->pair(0).target.toUtf8(), "/plugin.modMain.lp-oversampling-enable");

    struct Row {
        const char* orig;
        const char* content;
        std::vector<std::pair<std::string, std::string>> pairs;
        const char* error;
    };
    // An orig attribute with new "x" puts (index, x) before the content pairs. "a==b" still gives
    // the pair (a, b). "a=b=c", or a token without '=', fails and quotes the whole string. No
    // pairs at all, including an orig without a new, gives "No remappings defined."
    const std::vector<Row> table{
        {"index", "a=b c=d", {{"index", "x"}, {"a", "b"}, {"c", "d"}}, ""},
        {"", "gain=^out-gain mode=^mode", {{"gain", "^out-gain"}, {"mode", "^mode"}}, ""},
        {"", "a==b", {{"a", "b"}}, ""},
        {"", "a=b=c", {}, "Invalid remapping string 'a=b=c' defined."},
        {"", "ok=1 abc", {}, "Invalid remapping string 'ok=1 abc' defined."},
        {"", "", {}, "No remappings defined."},
        {"only-orig", "", {}, "No remappings defined."},
    };
    int n = 0;
    for (const Row& row : table) {
        const std::string name = "t" + std::to_string(n++);
        Attrs attrs;
        if (*row.orig) attrs.push_back({"orig", row.orig});
        // The "only-orig" row gets orig but no new, so it adds no pair from attributes.
        if (*row.orig && std::string(row.orig) != "only-orig") attrs.push_back({"new", "x"});
        // Build the definition with its content child before the stages run.
        qor::CAttrMap pending;
        for (const auto& [k, v] : attrs)
            pending.findOrInsertText(k.c_str()).setText(v.c_str());
        qor::CObject* made = nullptr;
        // The definition is added without running its stages, so the attributes and content child
        // can be in place before initChilds reads them below.
        ASSERT_EQ(root->addChild(made, S("audio:param-remap"), S(name.c_str()), false), nullptr);
        auto* def = dynamic_cast<CAudioParamRemapDef*>(made);
        ASSERT_NE(def, nullptr);
        for (const auto& [k, v] : attrs)
            ASSERT_EQ(def->setAttribute(S(k.c_str()), S(v.c_str()), true), nullptr);
        qor::CObject* content = nullptr;
        ASSERT_EQ(def->addChild(content, S("content"), S("content"), false), nullptr);
        ASSERT_EQ(content->setAttribute(S("value"), S(row.content), true), nullptr);
        // initChilds runs the stages now. A failure's text goes through errorText and is compared
        // by its first line only.
        const std::string error = errorText(def->initChilds());
        EXPECT_EQ(firstLine(error), row.error) << row.content;
        if (!*row.error) {
            ASSERT_EQ(def->pairCount(), int(row.pairs.size())) << row.content;
            for (size_t i = 0; i < row.pairs.size(); ++i) {
                EXPECT_EQ(def->pair(int(i)).orig.toUtf8(), row.pairs[i].first);
                EXPECT_EQ(def->pair(int(i)).target.toUtf8(), row.pairs[i].second);
            }
        } else {
            EXPECT_NE(error.find("Audio/CAudioParamRemapDef"), std::string::npos);
        }
    }
}

// Names resolve against a dotted process name. A plain name or one starting with "." is appended,
// as in modA plus .x giving modA.x. Each leading "^" drops one trailing segment of the base. A
// leading "/" makes the rest absolute. An empty name gives the base itself, and "^" on the
// one-segment base "plugin" gives the empty text.
TEST(RemapNames, ResolutionAgainstTheProcessName) {
    struct Row {
        const char* base;
        const char* name;
        const char* expected;
    };
    const std::vector<Row> table{
        {"plugin.modMain.modInRouter", "routing", "plugin.modMain.modInRouter.routing"},
        {"plugin.modMain.modInRouter", "^io-params.in-routing", "plugin.modMain.io-params.in-routing"},
        {"plugin.modMain.modInRouter", "/plugin.modMain.lp-oversampling-enable",
         "plugin.modMain.lp-oversampling-enable"},
        {"plugin.modMain.modA", "^^x", "plugin.x"},
        {"plugin.modMain.modA", ".x", "plugin.modMain.modA.x"},
        {"plugin.modMain.modA", "^", "plugin.modMain"},
        {"plugin.modMain.modA", "", "plugin.modMain.modA"},
        {"plugin", "^", ""},
    };
    for (const Row& r : table)
        EXPECT_EQ(CAudioParamRemapDef::resolveName(S(r.base), S(r.name)).toUtf8(), r.expected)
            << r.base << " " << r.name;
}
